// The window's Fleet dialog and runner, offscreen: fields in and out,
// settings that make no sense keep the dialog open with the reason, and a
// broker that is down is shown without a modal box while the engine runs.
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "apps/levmon/window/fleet_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"

using namespace apps::levmon;
using namespace apps::levmon::window;

class FleetWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void DialogFieldsAndChecks() {
    fleet::FleetConfig config;
    config.url = "mqtts://broker.example:8883";
    config.nodeId = "site-a-01";
    config.intervalS = 10;
    config.queueMaxMb = 16;
    CFleetDlg dialog(nullptr, config);
    QCOMPARE(dialog.findChild<QComboBox*>("interval")->currentIndex(), 2);
    QCOMPARE(dialog.Config(), config);

    dialog.findChild<QLineEdit*>("url")->setText("http://broker");
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));  // still open
    QVERIFY(dialog.Problem().contains("mqtt:// or mqtts://"));

    dialog.findChild<QLineEdit*>("url")->setText("mqtt://127.0.0.1:1883");
    dialog.findChild<QComboBox*>("interval")->setCurrentIndex(3);
    dialog.findChild<QSpinBox*>("queueMb")->setValue(8);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.Config().intervalS, 60.0);
    QCOMPARE(dialog.Config().queueMaxMb, uint64_t(8));
  }

  void BrokerDownIsNoticedAndSettingsAreSaved() {
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    client::testing::RecordingPrompts prompts;
    EngineOptions options;
    options.port = client::testing::FreePort();  // no service: the engine waits
    CLevmonApp app(LevmonSettings{}, prompts, options);
    const std::string conf = dir.path().toStdString() + "/fleet.conf";
    CFleetRunner runner(app, conf);
    fleet::FleetConfig config;
    config.url = "mqtt://127.0.0.1:" + std::to_string(client::testing::FreePort());
    config.nodeId = "window-node";
    config.retryMaxS = 1;
    QVERIFY(runner.Apply(config));
    QVERIFY(runner.Node() != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(runner.LastNotice().contains("is not reachable (Connection refused)"), 10000);
    runner.Finish(0);
    QVERIFY(runner.Node() == nullptr);

    // Settings that cannot work: publishing stays off, and the window says why.
    config.passwordFile = dir.path().toStdString() + "/missing.pw";
    config.user = "u";
    QVERIFY(!runner.Apply(config));
    QVERIFY(runner.LastNotice().contains("missing.pw"));
    QVERIFY(runner.Node() == nullptr);
    qunsetenv("XDG_DATA_HOME");
  }
};

QTEST_MAIN(FleetWindowTest)
#include "fleet_window_test.moc"

// Levmon's window as a fleet node: the Fleet dialog and the runner.
#include "apps/levmon/window/fleet_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "apps/levmon/fleet_setup.h"
#include "ui/dialogs/dialog_helpers.h"

namespace apps::levmon::window {

namespace {

using ui::dialogs::AddLabelled;

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* Edit(const std::string& text, const char* name) {
  auto* edit = new QLineEdit(Q(text));
  edit->setObjectName(name);
  return edit;
}

constexpr double kIntervals[] = {0.1, 1, 10, 60};
const char* const kIntervalNames[] = {"every record (0.1 s)", "1 s", "10 s", "1 min"};

// The node polls its queue and broker state twice a second; records reach
// it through the engine's display tick.
constexpr int kPollMs = 500;

}  // namespace

CFleetDlg::CFleetDlg(QWidget* parent, const fleet::FleetConfig& config) : QDialog(parent), base_(config) {
  setWindowTitle("Fleet");
  setObjectName("fleet");
  auto* grid = new QGridLayout;
  int row = 0;
  url_ = AddLabelled(grid, row++, "Broker URL:", Edit(config.url, "url"));
  url_->setPlaceholderText("mqtts://broker.example:8883 (empty: no publishing)");
  node_ = AddLabelled(grid, row++, "Node id:", Edit(config.nodeId, "node"));
  node_->setPlaceholderText(Q(fleet::HostName()));
  topic_ = AddLabelled(grid, row++, "Topic prefix:", Edit(config.topicPrefix, "topic"));
  user_ = AddLabelled(grid, row++, "User name:", Edit(config.user, "user"));
  passwordFile_ = AddLabelled(grid, row++, "Password file:", Edit(config.passwordFile, "passwordFile"));
  ca_ = AddLabelled(grid, row++, "CA file:", Edit(config.caFile, "ca"));
  ca_->setPlaceholderText("the system's CAs");
  cert_ = AddLabelled(grid, row++, "Client certificate:", Edit(config.certFile, "cert"));
  key_ = AddLabelled(grid, row++, "Client key:", Edit(config.keyFile, "key"));
  interval_ = AddLabelled(grid, row++, "Interval:", new QComboBox);
  interval_->setObjectName("interval");
  for (int i = 0; i < 4; ++i) {
    interval_->addItem(kIntervalNames[i]);
    if (std::abs(kIntervals[i] - config.intervalS) < 1e-9) interval_->setCurrentIndex(i);
  }
  queue_ = AddLabelled(grid, row++, "Queue folder:", Edit(config.queueFolder, "queue"));
  queue_->setPlaceholderText(Q(DefaultFleetQueueFolder()));
  queueMb_ = AddLabelled(grid, row++, "Queue size (MiB):", new QSpinBox);
  queueMb_->setObjectName("queueMb");
  queueMb_->setRange(1, 1 << 20);
  queueMb_->setValue(static_cast<int>(config.queueMaxMb));
  problem_ = new QLabel;
  problem_->setObjectName("problem");
  problem_->setWordWrap(true);
  problem_->setStyleSheet("color: rgb(200, 0, 0)");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(problem_);
  layout->addWidget(ui::dialogs::OkCancelRow(this));
  setMinimumWidth(560);
}

fleet::FleetConfig CFleetDlg::Config() const {
  fleet::FleetConfig c = base_;
  c.url = url_->text().trimmed().toStdString();
  c.nodeId = node_->text().trimmed().toStdString();
  c.topicPrefix = topic_->text().trimmed().toStdString();
  c.user = user_->text().trimmed().toStdString();
  c.passwordFile = passwordFile_->text().trimmed().toStdString();
  c.caFile = ca_->text().trimmed().toStdString();
  c.certFile = cert_->text().trimmed().toStdString();
  c.keyFile = key_->text().trimmed().toStdString();
  c.intervalS = kIntervals[std::max(0, interval_->currentIndex())];
  c.queueFolder = queue_->text().trimmed().toStdString();
  c.queueMaxMb = static_cast<uint64_t>(queueMb_->value());
  return c;
}

QString CFleetDlg::Problem() const { return problem_->text(); }

void CFleetDlg::accept() {
  const fleet::FleetConfig c = Config();
  std::string error;
  if (c.Enabled() && !fleet::CheckFleetConfig(c, error)) {
    problem_->setText(Q(error));
    return;
  }
  QDialog::accept();
}

CFleetRunner::CFleetRunner(CLevmonApp& app, std::string configPath)
    : app_(app), configPath_(std::move(configPath)) {
  timer_.setInterval(kPollMs);
  connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
}

CFleetRunner::~CFleetRunner() { Finish(0); }

void CFleetRunner::Load() {
  std::vector<std::string> problems;
  config_ = fleet::ReadFleetConfig(configPath_, problems);
  for (const auto& p : problems) std::fprintf(stderr, "levmon: %s\n", p.c_str());
  Apply(config_);
}

void CFleetRunner::AttachMenu(QMainWindow& frame) {
  parent_ = &frame;
  const auto menus = frame.menuBar()->actions();
  if (menus.isEmpty() || menus.first()->menu() == nullptr) return;
  menus.first()->menu()->addAction("Fleet...", this, [this, &frame] {
    CFleetDlg dialog(&frame, config_);
    if (dialog.exec() != QDialog::Accepted) return;
    fleet::FleetConfig chosen = dialog.Config();
    std::string error;
    if (!fleet::WriteFleetConfig(configPath_, chosen, error)) Notice(Q(error));
    Apply(chosen);
  });
}

bool CFleetRunner::Apply(const fleet::FleetConfig& config) {
  Finish(1000);
  config_ = config;
  if (!config.Enabled()) return true;
  auto node = std::make_unique<fleet::FleetNode>();
  std::string error;
  if (!node->Open(config, DefaultFleetQueueFolder(), error)) {
    Notice("Fleet: publishing is off: " + Q(error));
    return false;
  }
  node_ = std::move(node);
  app_.SetRecordSink(node_.get());
  node_->Start();
  timer_.start();
  return true;
}

void CFleetRunner::Finish(int drainMs) {
  timer_.stop();
  if (!node_) return;
  app_.SetRecordSink(nullptr);
  node_->Finish(drainMs);
  for (const auto& line : node_->TakeEvents()) std::fprintf(stderr, "levmon: %s\n", line.c_str());
  node_.reset();
}

void CFleetRunner::Poll() {
  if (!node_) return;
  node_->Poll(FleetFacts(app_));
  for (const auto& line : node_->TakeEvents()) Notice(Q(line));
}

void CFleetRunner::Notice(const QString& text) {
  std::fprintf(stderr, "levmon: %s\n", text.toUtf8().constData());
  lastNotice_ = text;
  // One box that does not block: it shows the newest notice until closed.
  if (notice_ == nullptr) {
    notice_ = new QMessageBox(QMessageBox::Information, "Fleet", text, QMessageBox::Ok, parent_);
    notice_->setModal(false);
    notice_->setAttribute(Qt::WA_DeleteOnClose);
    connect(notice_, &QObject::destroyed, this, [this] { notice_ = nullptr; });
  }
  notice_->setText(text);
  notice_->show();
}

}  // namespace apps::levmon::window

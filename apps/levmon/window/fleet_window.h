// Levmon's window as a fleet node: the "Fleet" dialog (File / "Fleet...")
// with the broker, TLS, user, topic, node id, interval and queue settings
// of fleet.conf, and the runner that keeps the fleet node beside the
// engine, polls it and shows what it reports without blocking the window.
#pragma once

#include <QDialog>
#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "apps/levmon/fleet/fleet_config.h"
#include "apps/levmon/fleet/fleet_node.h"
#include "apps/levmon/levmon_app.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMessageBox;
class QSpinBox;

namespace apps::levmon::window {

class CFleetDlg : public QDialog {
 public:
  CFleetDlg(QWidget* parent, const fleet::FleetConfig& config);
  // The fields as a configuration (kept from the one given where the
  // dialog has no field).
  fleet::FleetConfig Config() const;
  // OK checks the fields and stays open with the reason when they do not
  // make sense; an empty broker URL turns publishing off.
  void accept() override;
  QString Problem() const;

 private:
  fleet::FleetConfig base_;
  QLineEdit* url_;
  QLineEdit* node_;
  QLineEdit* topic_;
  QLineEdit* user_;
  QLineEdit* passwordFile_;
  QLineEdit* ca_;
  QLineEdit* cert_;
  QLineEdit* key_;
  QComboBox* interval_;
  QLineEdit* queue_;
  QSpinBox* queueMb_;
  QLabel* problem_;
};

class CFleetRunner : public QObject {
 public:
  // configPath: fleet.conf. The runner must be finished (Finish) before
  // the engine closes... or after it has closed its working file.
  CFleetRunner(CLevmonApp& app, std::string configPath);
  ~CFleetRunner() override;

  // Starts publishing as fleet.conf says (nothing when it names no broker).
  void Load();
  // Adds File / "Fleet..." to the window's first menu.
  void AttachMenu(QMainWindow& frame);
  // The dialog's result: stops the node, saves fleet.conf, starts anew.
  bool Apply(const fleet::FleetConfig& config);
  // Sends what waits (up to drainMs) and stops; the engine gets no sink.
  void Finish(int drainMs);
  const fleet::FleetConfig& Config() const { return config_; }
  fleet::FleetNode* Node() const { return node_.get(); }
  // The last text shown to the user about the fleet.
  QString LastNotice() const { return lastNotice_; }
  void Poll();

 private:
  void Notice(const QString& text);
  CLevmonApp& app_;
  std::string configPath_;
  fleet::FleetConfig config_;
  std::unique_ptr<fleet::FleetNode> node_;
  QTimer timer_;
  QMessageBox* notice_ = nullptr;
  QWidget* parent_ = nullptr;
  QString lastNotice_;
};

}  // namespace apps::levmon::window

// The start of every window program: the display check with its one-line
// error, the application object with the company's settings organisation,
// the program's font and icon, and, where a program runs only once per
// user, the guard that sends a second start to the first one's window.
#pragma once

#include <QImage>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QApplication;

namespace ui::platform {

// Lets one process per user and key run: the first to Acquire() holds a
// lock file and listens on a local socket beside it (both in the user's
// runtime folder); a later Acquire() fails and asks the holder to come
// forward. A lock left by a process that died is taken over.
class CInstanceGuard : public QObject {
 public:
  explicit CInstanceGuard(const QString& key);
  ~CInstanceGuard() override;

  // True when this process is the one instance; false when another holds
  // the key (it has been sent the request to come forward).
  bool Acquire();
  bool Held() const { return held_; }
  // Called (on this thread's event loop) when another start of the program
  // asks this one to come forward.
  void SetOnAnotherStart(std::function<void()> onAnotherStart) { onAnotherStart_ = std::move(onAnotherStart); }
  QString SocketPath() const { return socketPath_; }

 private:
  void Accept();

  QString socketPath_;
  QLockFile lock_;
  QLocalServer server_;
  bool held_ = false;
  std::function<void()> onAnotherStart_;
};

struct ProgramInfo {
  // The command's name ("levmon"): it opens the program's one-line errors.
  const char* command = "";
  // The program's name ("Levmon"): application name, settings section,
  // instance key.
  QString name;
  // Only one instance per user: a second start brings the first one's main
  // window to the front and exits with status 0.
  bool singleInstance = false;
  // The application font's pixel size (0 keeps the platform's).
  int fontPixelSize = 0;
  // Draws the window icon at a size in pixels (called once the application
  // object exists, so it may use fonts); nullptr for none.
  QImage (*icon)(int sizePx) = nullptr;
};

// Create first thing in a program's window entry:
//   CProgram program(argc, argv, info);
//   if (!program.Ready()) return program.ExitStatus();
// then build the windows, SetMainWindow(frame), and return Exec().
class CProgram {
 public:
  CProgram(int& argc, char** argv, const ProgramInfo& info);
  ~CProgram();
  CProgram(const CProgram&) = delete;
  CProgram& operator=(const CProgram&) = delete;

  // False without a display (1 line said, status 1) or when another
  // instance runs (status 0).
  bool Ready() const { return ready_; }
  int ExitStatus() const { return exitStatus_; }
  QApplication& Application() { return *application_; }
  // The window a second start brings to the front.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  int Exec();

 private:
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<CInstanceGuard> guard_;
  QPointer<QWidget> mainWindow_;
  bool ready_ = false;
  int exitStatus_ = 1;
};

}  // namespace ui::platform

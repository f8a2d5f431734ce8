// Program start: display check, application object, single instance.
#include "ui/platform/program.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLocalSocket>
#include <QPixmap>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

#include "ui/platform/display.h"
#include "ui/platform/settings.h"

namespace ui::platform {
namespace {

QString RuntimeFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  return dir;
}

// Keys become file names: letters and digits only.
QString FileKey(const QString& key) {
  QString out;
  for (const QChar c : key) out += c.isLetterOrNumber() ? c.toLower() : QChar('_');
  return out;
}

}  // namespace

CInstanceGuard::CInstanceGuard(const QString& key)
    : socketPath_(RuntimeFolder() + "/rm61-" + FileKey(key) + ".socket"),
      lock_(RuntimeFolder() + "/rm61-" + FileKey(key) + ".lock") {
  // A lock is stale only when its process is gone, however old it is.
  lock_.setStaleLockTime(0);
  connect(&server_, &QLocalServer::newConnection, this, [this]() { Accept(); });
}

CInstanceGuard::~CInstanceGuard() {
  server_.close();
  if (held_) lock_.unlock();
}

bool CInstanceGuard::Acquire() {
  if (held_) return true;
  if (lock_.tryLock(0)) {
    held_ = true;
    // A socket file left by a process that died would refuse the listen.
    QLocalServer::removeServer(socketPath_);
    server_.listen(socketPath_);
    return true;
  }
  // The holder may still be starting: give it a moment to listen.
  QLocalSocket socket;
  for (int attempt = 0; attempt < 20; ++attempt) {
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(100)) {
      socket.write("show\n");
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      break;
    }
    QThread::msleep(100);
  }
  return false;
}

void CInstanceGuard::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
    if (onAnotherStart_) onAnotherStart_();
  }
}

CProgram::CProgram(int& argc, char** argv, const ProgramInfo& info) {
  if (!RequireDisplay(info.command)) return;
  application_ = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName(info.name);
  QApplication::setOrganizationName(kOrganisation);
  if (info.fontPixelSize > 0) {
    QFont font = QApplication::font();
    font.setPixelSize(info.fontPixelSize);
    QApplication::setFont(font);
  }
  if (info.icon != nullptr) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(info.icon(64))));
  if (info.singleInstance) {
    guard_ = std::make_unique<CInstanceGuard>(info.name);
    if (!guard_->Acquire()) {
      std::fprintf(stderr, "%s: already running; its window was brought to the front\n", info.command);
      exitStatus_ = 0;
      return;
    }
    guard_->SetOnAnotherStart([this]() {
      if (mainWindow_ == nullptr) return;
      mainWindow_->showNormal();
      mainWindow_->raise();
      mainWindow_->activateWindow();
    });
  }
  ready_ = true;
  exitStatus_ = 0;
}

CProgram::~CProgram() {
  guard_.reset();
  application_.reset();
}

int CProgram::Exec() { return ready_ ? QApplication::exec() : exitStatus_; }

}  // namespace ui::platform

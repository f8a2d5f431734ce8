// Per-user settings and folders.
#include "ui/platform/settings.h"

#include <QDir>

namespace ui::platform {

std::unique_ptr<QSettings> OpenSettings(const QString& program) {
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     kOrganisation, program);
}

QString UserDataDir() {
  QString dir = qEnvironmentVariable("RM61_USER_DIR");
  if (dir.isEmpty()) dir = QDir::homePath() + "/VornUser";
  QDir().mkpath(dir);
  return dir;
}

}  // namespace ui::platform

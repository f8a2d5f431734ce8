// Per-user settings of the programs that keep them in the framework's
// profile store: organisation "Vorn Technologies", sections as groups.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace ui::platform {

inline constexpr const char* kOrganisation = "Vorn Technologies";

// The settings of program (its application name), in the user's
// configuration folder (XDG_CONFIG_HOME).
std::unique_ptr<QSettings> OpenSettings(const QString& program);

// The user's data folder: RM61_USER_DIR when set, else ~/VornUser; created
// when missing.
QString UserDataDir();

}  // namespace ui::platform

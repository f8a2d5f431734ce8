// Installing, removing, starting and stopping the queue manager as a
// systemd service: the unit file and the systemctl calls behind rm61qmgr's
// "/i", "/r", "/s" and "/q".
#pragma once

#include <string>
#include <vector>

namespace service {

constexpr const char* kServiceName = "RM61 Queue Manager";
constexpr const char* kUnitName = "rm61qmgr.service";
constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";
// Tests point these at a scratch folder and a stand-in for systemctl.
constexpr const char* kUnitDirectoryEnvironment = "RM61_UNIT_DIR";
constexpr const char* kSystemctlEnvironment = "RM61_SYSTEMCTL";

// The outcome of one action: ok, and the text printed after the service
// name (the system's text for success, or what failed and why).
struct ControlResult {
  bool ok = false;
  std::string message;
};

std::string UnitDirectory();
std::string UnitPath();
// The command run for systemctl: $RM61_SYSTEMCTL, else "systemctl".
std::string SystemctlCommand();

// The unit that runs programPath with no argument, started at boot.
// configFile, if not empty, is passed on as RM61_QMGR_CONFIG.
std::string UnitText(const std::string& programPath, const std::string& configFile);

// Writes the unit, reloads systemd and enables the service.
ControlResult InstallService(const std::string& programPath);
// Stops the service (a failure there is kept only as the message), then
// disables it, deletes the unit and reloads systemd.
ControlResult RemoveService();
ControlResult StartService();
ControlResult StopService();

// Runs systemctl with the arguments and waits for it; ok when it exits 0.
ControlResult RunSystemctl(const std::vector<std::string>& arguments);

}  // namespace service

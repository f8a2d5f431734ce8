// Where a Levmon node keeps its fleet settings and queue.
#include "apps/levmon/fleet_setup.h"

#include "apps/levmon/settings.h"

namespace apps::levmon {

std::string FleetConfigPath() {
  std::string path = SettingsFilePath();
  const size_t slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "fleet.conf";
}

std::string DefaultFleetQueueFolder() { return AppDataFolder() + "/fleet-queue"; }

fleet::NodeFacts FleetFacts(const CLevmonApp& app) {
  fleet::NodeFacts facts;
  facts.running = app.Running();
  facts.modulePresent = app.State() == AcquisitionState::Measuring;
  const int input = app.SelectedInput();
  facts.inputName = kInputNames[input];
  facts.calibrationDb = app.CalibrationDb(input);
  return facts;
}

}  // namespace apps::levmon

// Where a Levmon node keeps its fleet settings and queue, and what its
// engine tells the fleet node at each tick.
#pragma once

#include <string>

#include "apps/levmon/fleet/fleet_node.h"
#include "apps/levmon/levmon_app.h"

namespace apps::levmon {

// fleet.conf beside settings.dat.
std::string FleetConfigPath();
// The queue folder when fleet.conf names none: "fleet-queue" in the
// application-data folder.
std::string DefaultFleetQueueFolder();
// Running, module present, selected input and its constant.
fleet::NodeFacts FleetFacts(const CLevmonApp& app);

}  // namespace apps::levmon

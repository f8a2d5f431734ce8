// delay --measure: measurements without a window, for scripted checks of a
// sound system.
#pragma once

namespace apps::delay {

bool WantsHeadless(int argc, char** argv);
// Runs "delay --measure [--count N] [--wait S]"; returns the exit status:
// 0 when every measurement is "Done", 1 otherwise, 2 for a wrong command
// line.
int RunHeadless(int argc, char** argv);

}  // namespace apps::delay

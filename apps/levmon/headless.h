// levmon --headless: the run engine without a window, for unattended
// logging.
#pragma once

namespace apps::levmon {

// True when the command line asks for the headless logger.
bool WantsHeadless(int argc, char** argv);
// Runs "levmon --headless [--seconds S] [--job FILE.leq] ..."; returns the
// exit status.
int RunHeadless(int argc, char** argv);

}  // namespace apps::levmon

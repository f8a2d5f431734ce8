// rm61 --headless: measures the live stream without a window and prints the
// broadband levels and the band spectrum.
#pragma once

namespace apps::rm61::window {

// True when the command line asks for the headless run.
bool WantsHeadless(int argc, char** argv);
// Runs "rm61 --headless --seconds S ..."; returns the exit status: 0 done,
// 1 failure at run time, 2 usage error, 3 no queue manager or no module.
int RunHeadless(int argc, char** argv);

}  // namespace apps::rm61::window

// rm61's window program, apart from the window it shows.
#pragma once

namespace apps::rm61::window {

// Start-up in order (single instance, connection and module wait, window,
// acquisition, calibration constants), the display timer, SIGTERM and
// SIGINT closing the window as Exit does, shutdown in order. Exit status 0,
// or 3 without the queue manager.
int RunWindow(int argc, char** argv);

}  // namespace apps::rm61::window

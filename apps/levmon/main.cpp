// levmon: the Leq and noise-dose logger. With --headless it logs without a
// window; otherwise it starts the window.
#include "apps/levmon/headless.h"
#include "apps/levmon/window/levmon_window.h"

int main(int argc, char** argv) {
  if (apps::levmon::WantsHeadless(argc, argv)) return apps::levmon::RunHeadless(argc, argv);
  return apps::levmon::window::RunWindow(argc, argv);
}

// levmon: the Leq and noise-dose logger. With --headless it logs without a
// window; otherwise it starts the window.
#include <cstdio>

#include "apps/levmon/headless.h"
#ifdef LEVMON_WINDOW
#include "apps/levmon/window/levmon_window.h"
#endif

int main(int argc, char** argv) {
  if (apps::levmon::WantsHeadless(argc, argv)) return apps::levmon::RunHeadless(argc, argv);
#ifdef LEVMON_WINDOW
  return apps::levmon::window::RunWindow(argc, argv);
#endif
  // The window is not built into this program yet.
  std::fprintf(stderr, "levmon: this build has no window; run levmon --headless (see --help)\n");
  return 1;
}

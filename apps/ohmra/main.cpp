// ohmra: the impedance meter. With --headless it measures without a window.
#include <cstdio>

#include "apps/command_line.h"
#include "apps/ohmra/headless.h"
#ifdef OHMRA_WINDOW
#include "apps/ohmra/window/ohmra_window.h"
#endif

int main(int argc, char** argv) {
  const int answered = apps::AnswerHelpOrVersion(argc, argv, "ohmra",
      "Ohmra measures the impedance of a load (loudspeaker, line) against\nfrequency through the RM61 input module.", "--headless", &apps::ohmra::RunHeadless);
  // A negative result means the arguments were not a help or version request, so startup goes on.
  if (answered >= 0) return answered;
  // --headless runs without a window even in builds that have one.
  if (apps::ohmra::WantsHeadless(argc, argv)) return apps::ohmra::RunHeadless(argc, argv);
#ifdef OHMRA_WINDOW
  return apps::ohmra::window::RunWindow(argc, argv);
#else
  // Builds without OHMRA_WINDOW can only run headless, so a plain start exits with status 1 and a
  // hint.
  std::fprintf(stderr, "ohmra: this build has no window; run ohmra --headless (see --headless --help)\n");
  return 1;
#endif
}

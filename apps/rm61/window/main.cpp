// rm61: the real-time analyser. With --headless it measures without a
// window.
#include <cstdio>

#include "apps/rm61/window/headless.h"

int main(int argc, char** argv) {
  if (apps::rm61::window::WantsHeadless(argc, argv)) return apps::rm61::window::RunHeadless(argc, argv);
  std::fprintf(stderr, "rm61: only --headless runs in this build (rm61 --headless --help)\n");
  return 2;
}

// ohmra: the impedance meter. With --headless it measures without a window.
#include <cstdio>

#include "apps/ohmra/headless.h"

int main(int argc, char** argv) {
  if (apps::ohmra::WantsHeadless(argc, argv)) return apps::ohmra::RunHeadless(argc, argv);
  std::fprintf(stderr, "ohmra: this build has no window; run ohmra --headless (see --headless --help)\n");
  return 1;
}

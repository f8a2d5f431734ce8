// capto: the recorder. With --headless it records without a window.
#include <cstdio>

#include "apps/capto/headless.h"

int main(int argc, char** argv) {
  if (capto::WantsHeadless(argc, argv)) return capto::RunHeadless(argc, argv);
  // The window is not built into this program yet.
  std::fprintf(stderr, "capto: this build has no window; run capto --headless (see --help)\n");
  return 1;
}

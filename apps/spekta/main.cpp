// spekta: the STI-PA meter. With --headless it runs tests without a window.
#include <cstdio>

#include "apps/spekta/headless.h"

int main(int argc, char** argv) {
  if (apps::spekta::WantsHeadless(argc, argv)) return apps::spekta::RunHeadless(argc, argv);
  std::fprintf(stderr, "spekta: this build has no window; run spekta --headless (see --help)\n");
  return apps::spekta::kExitUsage;
}

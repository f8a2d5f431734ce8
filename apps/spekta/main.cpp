// spekta: the STI-PA meter. With --headless it runs tests without a window;
// otherwise it opens the window.
#include "apps/spekta/headless.h"
#include "apps/spekta/window/spekta_window.h"

int main(int argc, char** argv) {
  if (apps::spekta::WantsHeadless(argc, argv)) return apps::spekta::RunHeadless(argc, argv);
  return apps::spekta::window::RunWindow(argc, argv);
}

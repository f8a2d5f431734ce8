// rm61: the real-time analyser. With --headless it measures without a
// window; otherwise it opens the window.
#include "apps/rm61/window/headless.h"
#include "apps/rm61/window/rm61_window.h"

int main(int argc, char** argv) {
  if (apps::rm61::window::WantsHeadless(argc, argv)) return apps::rm61::window::RunHeadless(argc, argv);
  return apps::rm61::window::RunWindow(argc, argv);
}

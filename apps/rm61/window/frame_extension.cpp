// A feature's wiring attached to the frame, and its commands.
#include "apps/rm61/window/frame_extension.h"

#include <algorithm>

#include "apps/rm61/window/rm61_window.h"

namespace apps::rm61::window {

void FrameFeature::Attach() {
  if (attached_) return;
  attached_ = true;
  frame_.AddExtension(this);
}

void FrameFeature::Detach() {
  if (attached_) {
    attached_ = false;
    frame_.RemoveExtension(this);
  }
  // Taken away last first, as they were put in.
  while (!bound_.empty()) {
    const auto [id, onlyIn] = bound_.back();
    bound_.pop_back();
    frame_.SetCommand(id, nullptr, onlyIn);
  }
}

void FrameFeature::Bind(int id, std::function<void()> handler, int onlyIn) {
  frame_.SetCommand(id, std::move(handler), onlyIn);
  bound_.emplace_back(id, onlyIn);
}

void FrameFeature::Unbind(int id, int onlyIn) {
  auto it = std::find(bound_.begin(), bound_.end(), std::pair<int, int>{id, onlyIn});
  if (it == bound_.end()) return;
  bound_.erase(it);
  frame_.SetCommand(id, nullptr, onlyIn);
}

}  // namespace apps::rm61::window

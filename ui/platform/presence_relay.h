// Hands the jacket's presence changes (made on its status thread) to the
// user-interface thread, in order, as a window program wants them.
#pragma once

#include <functional>
#include <memory>

#include "client/jacket/jacket.h"

class QObject;

namespace ui::platform {

class PresenceRelay {
 public:
  // Sets the jacket's presence callback; onChange runs on the thread of
  // guiObject with true when the module has come and false when it has
  // gone. The jacket must outlive the relay.
  PresenceRelay(client::jacket::CJacket& jacket, QObject* guiObject, std::function<void(bool)> onChange);
  // Clears the jacket's callback; changes not yet delivered are dropped.
  // User-interface thread.
  ~PresenceRelay();
  PresenceRelay(const PresenceRelay&) = delete;
  PresenceRelay& operator=(const PresenceRelay&) = delete;

 private:
  client::jacket::CJacket& jacket_;
  std::unique_ptr<QObject> receiver_;
  std::function<void(bool)> onChange_;
};

}  // namespace ui::platform

// The jacket's presence changes on the user-interface thread.
#include "ui/platform/presence_relay.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace ui::platform {

PresenceRelay::PresenceRelay(client::jacket::CJacket& jacket, QObject* guiObject,
                             std::function<void(bool)> onChange)
    : jacket_(jacket), receiver_(std::make_unique<QObject>()), onChange_(std::move(onChange)) {
  if (guiObject != nullptr) receiver_->moveToThread(guiObject->thread());
  QObject* receiver = receiver_.get();
  jacket_.SetPresenceCallback([this, receiver](bool present) {
    // The status thread does not wait for the window.
    QMetaObject::invokeMethod(receiver, [this, present] { onChange_(present); }, Qt::QueuedConnection);
  });
}

PresenceRelay::~PresenceRelay() {
  // Returns only when no callback runs, so none posts after this point.
  jacket_.SetPresenceCallback({});
}

}  // namespace ui::platform

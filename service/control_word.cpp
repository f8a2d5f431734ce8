// The module control word.
#include "service/control_word.h"

namespace service {

uint16_t ControlWord::Get() const {
  std::lock_guard<std::mutex> guard(lock_);
  return word_;
}

uint16_t ControlWord::SetGain(int32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  word_ = static_cast<uint16_t>((word_ & protocol::kGainKeepMask) | (static_cast<uint32_t>(value) & protocol::kGainMask));
  return word_;
}

uint16_t ControlWord::SetInput(int32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  word_ = static_cast<uint16_t>((word_ & protocol::kInputKeepMask) | (static_cast<uint32_t>(value) & protocol::kInputMask));
  return word_;
}

}  // namespace service

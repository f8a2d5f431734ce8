// The module control word (gain and input fields), one for the whole
// service: the last Set Gain or Set Input from any client wins.
#pragma once

#include <cstdint>
#include <mutex>

#include "service/protocol.h"

namespace service {

class ControlWord {
 public:
  ControlWord() = default;
  ControlWord(const ControlWord&) = delete;
  ControlWord& operator=(const ControlWord&) = delete;

  uint16_t Get() const;
  uint16_t Gain() const { return Get() & protocol::kGainMask; }
  uint16_t Input() const { return Get() & protocol::kInputMask; }

  // (word & 0xF99F) | (value & 0x0660); returns the new word. Bits of value
  // outside the gain field are not stored: they would reach the module's
  // command word and change its input for every client.
  uint16_t SetGain(int32_t value);
  // (word & 0xF66B) | (value & 0x0994); returns the new word.
  uint16_t SetInput(int32_t value);

 private:
  mutable std::mutex lock_;  // held only for one read or one update
  uint16_t word_ = protocol::kControlWordAtStart;
};

}  // namespace service

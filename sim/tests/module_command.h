// The virtual module's command pipe as tests use it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/virtual_module.h"

namespace sim::testing {

// Sends one 62-byte command on endpoint 0x02 and returns the response from
// 0x86 (empty when there is none).
inline std::vector<uint8_t> Command(VirtualModule& m, std::vector<uint8_t> packet) {
  packet.resize(VirtualModule::kPacketBytes, 0);
  const uint64_t gen = m.Generation();
  if (m.BulkOut(gen, 0x02, packet.data(), packet.size()) != UsbOutcome::kOk) return {};
  std::vector<uint8_t> response(VirtualModule::kPacketBytes);
  size_t got = 0;
  if (m.BulkIn(gen, 0x86, response.data(), response.size(), got) != UsbOutcome::kOk) return {};
  response.resize(got);
  return response;
}

}  // namespace sim::testing

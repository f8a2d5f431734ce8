// How sessions reach the module's user pages (101..119). The module object
// implements this and serialises the exchanges with its device lock; until a
// module is present, NoModulePages answers for it.
#pragma once

#include <array>
#include <cstdint>

#include "service/protocol.h"

namespace service {

using PageBytes = std::array<uint8_t, protocol::kPageBytes>;

class PageAccess {
 public:
  virtual ~PageAccess() = default;
  // Reads one page from the module into out. False when the module is not
  // open or the exchange failed; the session then answers 32 zero bytes.
  // Called from session threads, several at once.
  virtual bool GetPage(int32_t page, PageBytes& out) = 0;
  // Writes one page to the module. False when the module is not open or the
  // exchange failed. Called only with all 32 bytes the client sent.
  virtual bool SetPage(int32_t page, const PageBytes& bytes) = 0;
};

// No module: every read fails (32 zero bytes), every write is dropped.
class NoModulePages final : public PageAccess {
 public:
  bool GetPage(int32_t, PageBytes& out) override {
    out.fill(0);
    return false;
  }
  bool SetPage(int32_t, const PageBytes&) override { return false; }
};

}  // namespace service

/*
 * Converts OhmraSettings to and from a fixed 28-byte record and reads or writes its file.
 * DecodeSettings checks the length and version first. It then validates each field on its own, so
 * one bad field takes its default while the others keep their stored values. EncodeSettings writes
 * the seven words in the order that DecodeSettings' offsets 0 to 24 expect.
 */
#include "apps/ohmra/settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/platform/files/folders.h"

namespace apps::ohmra {
namespace {

int32_t GetInt(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // Little-endian: byte at + 3 is the most significant, e.g. 01 00 00 00 reads 1. The caller must
  // ensure at + 3 is in range.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return static_cast<int32_t>(v);
}

void PutInt(std::vector<uint8_t>& b, uint32_t v) {
  // Lowest byte first, matching GetInt.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string SettingsFilePath() {
  // A set but empty variable is ignored.
  if (const char* path = std::getenv("OHMRA_SETTINGS"); path && *path) return path;
  return ui::platform::DataFolder("Ohmra") + "/settings.dat";
}

OhmraSettings DecodeSettings(const std::vector<uint8_t>& bytes, bool* usedDefaults) {
  OhmraSettings s;
  bool defaults = false;
  // Extra bytes beyond 28 are ignored.
  if (bytes.size() < kSettingsBytes || GetInt(bytes, 0) != kSettingsVersion) {
    if (usedDefaults) *usedDefaults = true;
    return s;
  }
  const int32_t active = GetInt(bytes, 4);
  if (active >= 0 && active <= 2) s.activeCursor = active; else defaults = true;
  for (int i = 0; i < 3; ++i) {
    const int32_t band = GetInt(bytes, 8 + 4 * i);
    if (band >= 0 && band <= 143) s.cursors[i] = band; else defaults = true;
  }
  const int32_t units = GetInt(bytes, 20);
  if (units >= 0 && units <= 2) s.units = units; else defaults = true;
  const uint32_t bits = static_cast<uint32_t>(GetInt(bytes, 24));
  float reference;
  // Copies the stored word's bit pattern into the float unchanged.
  std::memcpy(&reference, &bits, 4);
  if (std::isfinite(reference) && reference > 0.0f) s.reference = reference; else defaults = true;
  if (usedDefaults) *usedDefaults = defaults;
  return s;
}

std::vector<uint8_t> EncodeSettings(const OhmraSettings& s) {
  std::vector<uint8_t> b;
  b.reserve(kSettingsBytes);
  PutInt(b, kSettingsVersion);
  PutInt(b, static_cast<uint32_t>(s.activeCursor));
  for (int32_t c : s.cursors) PutInt(b, static_cast<uint32_t>(c));
  PutInt(b, static_cast<uint32_t>(s.units));
  uint32_t bits;
  std::memcpy(&bits, &s.reference, 4);
  PutInt(b, bits);
  return b;
}

OhmraSettings ReadSettings(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  // A missing or unreadable file gives all defaults; the error text is dropped.
  if (!ui::platform::ReadFileBytes(path, bytes, error)) return OhmraSettings{};
  return DecodeSettings(bytes);
}

bool WriteSettings(const std::string& path, const OhmraSettings& settings, std::string& error) {
  return ui::platform::WriteFileAtomically(path, EncodeSettings(settings), error);
}

}  // namespace apps::ohmra

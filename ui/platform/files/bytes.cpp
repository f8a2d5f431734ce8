// Little-endian byte encoding and the length-prefixed UTF-16 strings of the
// programs' binary files.
#include "ui/platform/files/bytes.h"

#include <cstring>

namespace ui::platform {

// ---- encoding ---------------------------------------------------------------

void ByteWriter::Uint16(uint16_t v) {
  Byte(static_cast<uint8_t>(v));
  Byte(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::Int32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(u >> (8 * i)));
}

void ByteWriter::Float(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  Uint32(bits);
}

void ByteWriter::Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(bits >> (8 * i)));
}

void ByteWriter::String(const std::string& utf8) { String16(Utf8ToUtf16(utf8)); }

void ByteWriter::String16(const std::u16string& text) {
  // 0xFF and 0xFFFE mark UTF-16; then the length in one, three or seven
  // bytes.
  Byte(0xFF);
  Uint16(0xFFFE);
  const size_t n = text.size();
  if (n < 0xFF) {
    Byte(static_cast<uint8_t>(n));
  } else if (n < 0xFFFE) {
    Byte(0xFF);
    Uint16(static_cast<uint16_t>(n));
  } else {
    Byte(0xFF);
    Uint16(0xFFFF);
    Uint32(static_cast<uint32_t>(n));
  }
  for (char16_t unit : text) Uint16(static_cast<uint16_t>(unit));
}

bool ByteReader::Byte(uint8_t& v) {
  if (offset_ + 1 > size_) return false;
  v = data_[offset_++];
  return true;
}

bool ByteReader::Uint16(uint16_t& v) {
  if (size_ - offset_ < 2) return false;
  v = static_cast<uint16_t>(data_[offset_] | data_[offset_ + 1] << 8);
  offset_ += 2;
  return true;
}

bool ByteReader::Int32(int32_t& v) {
  if (size_ - offset_ < 4) return false;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data_[offset_ + i]) << (8 * i);
  v = static_cast<int32_t>(u);
  offset_ += 4;
  return true;
}

bool ByteReader::Float(float& v) {
  int32_t bits;
  if (!Int32(bits)) return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

bool ByteReader::Double(double& v) {
  if (size_ - offset_ < 8) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(data_[offset_ + i]) << (8 * i);
  std::memcpy(&v, &bits, 8);
  offset_ += 8;
  return true;
}

bool ByteReader::String(std::string& utf8, uint32_t maxUnits) {
  const size_t start = offset_;
  uint8_t b;
  uint16_t w;
  if (!Byte(b) || b != 0xFF || !Uint16(w) || w != 0xFFFE || !Byte(b)) {
    offset_ = start;
    return false;
  }
  uint32_t n = b;
  if (b == 0xFF) {
    if (!Uint16(w)) {
      offset_ = start;
      return false;
    }
    n = w;
    if (w == 0xFFFF) {
      int32_t n32;
      if (!Int32(n32)) {
        offset_ = start;
        return false;
      }
      n = static_cast<uint32_t>(n32);
    }
  }
  if (n > maxUnits || (size_ - offset_) / 2 < n) {
    offset_ = start;
    return false;
  }
  std::u16string text(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) {
    Uint16(w);
    text[i] = static_cast<char16_t>(w);
  }
  utf8 = Utf16ToUtf8(text);
  return true;
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    uint32_t c = s[i];
    int extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, c &= 0x07, min = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    size_t j = 1;
    for (; ok && j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = c << 6 | (s[i + j] & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      i += ok ? static_cast<size_t>(extra) + 1 : j;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace ui::platform

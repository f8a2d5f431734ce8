// Little-endian byte writer and reader of the programs' binary files
// (settings, job files), with the length-prefixed UTF-16 strings they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui::platform {

// Little-endian writer into memory.
class ByteWriter {
 public:
  void Byte(uint8_t v) { bytes_.push_back(v); }
  void Uint16(uint16_t v);
  void Int32(int32_t v);
  void Uint32(uint32_t v) { Int32(static_cast<int32_t>(v)); }
  void Float(float v);
  void Double(double v);
  // Length-prefixed UTF-16 string from UTF-8 text (invalid bytes become
  // U+FFFD).
  void String(const std::string& utf8);
  void String16(const std::u16string& text);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian reader; every read fails (false) past the end and leaves
// Offset() at the first byte it could not read.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Byte(uint8_t& v);
  bool Uint16(uint16_t& v);
  bool Int32(int32_t& v);
  bool Float(float& v);
  bool Double(double& v);
  // A length-prefixed UTF-16 string as UTF-8 (unpaired surrogates become
  // U+FFFD). False when the marker is wrong or the text runs past the end;
  // lengths above maxUnits are refused as well.
  bool String(std::string& utf8, uint32_t maxUnits = 1u << 20);
  size_t Offset() const { return offset_; }
  size_t Remaining() const { return size_ - offset_; }
  bool AtEnd() const { return offset_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& text);

}  // namespace ui::platform

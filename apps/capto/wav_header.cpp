/*
 * Builds, patches and checks the recorder's fixed-size WAV header as a byte array, with
 * little-endian helpers for its 16- and 32-bit fields. BuildHeader fills the constant fields and
 * calls SetInput for the fields that depend on the input. SetSizes later rewrites both size fields
 * from the write position. ParseHeader accepts only headers laid out as BuildHeader writes them.
 */
#include "apps/capto/wav_header.h"

#include <cstring>

namespace capto {

// Little-endian: the bytes 0x00, 0x01 read as 0x0100, and WriteU16 stores them in the same order.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string InputName(int input) {
  static const char* const kNames[kInputCount] = {"RM61M", "RM61M - 2nd",  "RM 2P",        "RM 2P  - 2nd",
                                                  "RM 3P", "Mic Dynamic", "RCA (Stereo)", "RCA (Ch. 1)"};
  return input >= 0 && input < kInputCount ? kNames[input] : "";
}

Header BuildHeader(int input) {
  Header h{};
  std::memcpy(&h[0], "RIFF", 4);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "vorn", 4);
  // A vorn chunk size of 1024 covers offsets 20..1043, so "fmt " starts at 12 + 8 + 1024 = 1044;
  // the chunk's bytes other than the version and the input stay zero.
  WriteU32(&h[16], 1024);
  WriteU16(&h[20], 0x0100);
  std::memcpy(&h[1044], "fmt ", 4);
  WriteU32(&h[1048], 16);
  WriteU16(&h[1052], 1);
  WriteU32(&h[1056], kSampleRate);
  WriteU16(&h[1066], 16);
  std::memcpy(&h[1068], "data", 4);
  SetInput(h, input);
  return h;
}

// Input 6 gives 2 channels, a byte rate of 2 * 2 * 64000 = 256000 and a block align of 4; any
// other input gives 1, 128000 and 2.
void SetInput(Header& h, int input) {
  const int channels = ChannelsOf(input);
  WriteU16(&h[kInputAt], static_cast<uint16_t>(input));
  WriteU16(&h[kChannelsAt], static_cast<uint16_t>(channels));
  WriteU32(&h[kByteRateAt], static_cast<uint32_t>(channels * 2 * kSampleRate));
  WriteU16(&h[kBlockAlignAt], static_cast<uint16_t>(channels * 2));
}

// A writePosition of 1076 + 1000 gives a data size of 1000 and a RIFF size of 1068; the
// subtraction is unsigned, and the casts keep only the low 32 bits.
void SetSizes(Header& h, uint64_t writePosition) {
  WriteU32(&h[kDataSizeAt], static_cast<uint32_t>(writePosition - kHeaderBytes));
  WriteU32(&h[kRiffSizeAt], static_cast<uint32_t>(writePosition - 8));
}

bool ParseHeader(const uint8_t* b, size_t size, HeaderInfo& info) {
  if (size < static_cast<size_t>(kHeaderBytes)) return false;
  if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0 ||
      std::memcmp(b + 12, "vorn", 4) != 0 || std::memcmp(b + 1044, "fmt ", 4) != 0 ||
      std::memcmp(b + 1068, "data", 4) != 0)
    return false;
  if (ReadU16(b + 20) != 0x0100 || ReadU16(b + 1052) != 1 || ReadU32(b + 1056) != kSampleRate ||
      ReadU16(b + 1066) != 16)
    return false;
  const int channels = ReadU16(b + kChannelsAt);
  int input = ReadU16(b + kInputAt);
  // A stereo file always reports input 6, whatever input number it stores; a mono one must name
  // 0..7 other than 6, and the unsigned read is never negative.
  if (channels == 2) {
    input = kStereoInput;
  } else if (channels != 1 || input == kStereoInput || input >= kInputCount) {
    // An input number this recorder does not know cannot be selected either.
    return false;
  }
  info.input = input;
  info.channels = channels;
  info.dataBytes = ReadU32(b + kDataSizeAt);
  info.riffBytes = ReadU32(b + kRiffSizeAt);
  return true;
}

}  // namespace capto

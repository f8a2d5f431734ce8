// The recorder's WAV file: a fixed 1076-byte header (RIFF, the "vorn"
// vendor chunk naming the input, "fmt ", "data") followed directly by 16-bit
// PCM samples at 64000 frames per second, mono or stereo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace capto {

constexpr int kHeaderBytes = 1076;
constexpr int kSampleRate = 64000;
constexpr int kInputCount = 8;
constexpr int kStereoInput = 6;  // "RCA (Stereo)": the only two-channel input
// A file's 32-bit sizes describe at most this many bytes of file (a whole
// number of stereo frames, below 4 GiB).
constexpr uint64_t kMaxFileBytes = 0xFFFFFFF0u;

// Byte offsets of the fields the engine rewrites.
constexpr size_t kRiffSizeAt = 4;
constexpr size_t kInputAt = 22;
constexpr size_t kChannelsAt = 1054;
constexpr size_t kByteRateAt = 1060;
constexpr size_t kBlockAlignAt = 1064;
constexpr size_t kDataSizeAt = 1072;

using Header = std::array<uint8_t, kHeaderBytes>;

// Channels recorded from an input 0..7: 2 for input 6, else 1.
inline int ChannelsOf(int input) { return input == kStereoInput ? 2 : 1; }

// The input's name in the file-open message ("RM61M", ..., "RCA (Ch. 1)");
// empty outside 0..7.
std::string InputName(int input);

// A new header for input 0..7 with both sizes 0.
Header BuildHeader(int input);
// Sets the data size and RIFF size for a file whose samples end at
// writePosition (bytes from the file start, at least 1076).
void SetSizes(Header& header, uint64_t writePosition);
// Gives the header another input with its channel count, block align and
// byte rate.
void SetInput(Header& header, int input);

struct HeaderInfo {
  int input = 0;         // 0..7 (6 whenever the file has two channels)
  int channels = 1;      // 1 or 2
  uint32_t dataBytes = 0;
  uint32_t riffBytes = 0;
};

// True when the first `size` bytes form a header this recorder can work on:
// all 1076 bytes, the chunk names, "vorn" version 0x0100, PCM, 64000 Hz,
// 16 bits, and 2 channels or 1 channel with an input other than 6.
bool ParseHeader(const uint8_t* bytes, size_t size, HeaderInfo& info);

uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);
void WriteU16(uint8_t* p, uint16_t v);
void WriteU32(uint8_t* p, uint32_t v);

}  // namespace capto

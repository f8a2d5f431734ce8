// Input types, calibration arithmetic, the calibration pages and the WAV
// input's checks.
#include "apps/rm61/readouts/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace apps::rm61 {

namespace {

// Indexed by input type, 0 to 9. The third field is the stream channel the analyser reads for that
// type.
constexpr std::array<InputTypeInfo, kInputTypes> kTypes{{
    {"Wave File", 0x0990, 0},
    {"RM61M", 0x0880, 1},
    {"RM61M 2nd", 0x0880, 1},
    {"RM 2P", 0x0880, 1},
    {"RM 2P / 3P (28V)", 0x0880, 1},
    {"RM 3P (200V)", 0x0884, 1},
    {"Mic Dynamic", 0x0880, 1},
    {"RCA(Channel 1)", 0x0990, 2},
    {"RCA (Channel 2)", 0x0990, 1},
    {"RCA (Dual Channel)", 0x0990, 2},
}};

// Writes the float's bit pattern least significant byte first on any host, so 1.0f (0x3F800000)
// becomes 00 00 80 3F.
void PutFloat(uint8_t* out, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Assembles the bytes as little-endian whatever the host's byte order.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

const char* const kCalibrationWarning =
    "The Calibration Screen you have just used is for adjusting the input calibration of your RM-61. If you "
    "intentionally changed the calibration number(s), tap OK. Otherwise you are strongly advised to tap CANCEL to "
    "discard the changes.";
const char* const kCalibrationWarningCaption = "WARNING";

const InputTypeInfo& InputType(int type) {
  // A type outside 0 to 9 falls back to type 0's entry rather than indexing past the table.
  return kTypes[static_cast<size_t>(type >= 0 && type < kInputTypes ? type : 0)];
}

bool IsMicrophoneType(int type) { return type >= 1 && type <= 6; }

double DefaultCalibratorDb(int type) {
  if (IsMicrophoneType(type)) return 94.0;
  if (type >= 7 && type <= 9) return 120.0;
  return 0.0;
}

CalibrationSession::CalibrationSession(const std::array<float, 9>& constantsDb, int type)
    : original_(constantsDb), constants_(constantsDb), originalType_(type), type_(type) {}

float CalibrationSession::ConstantDb() const {
  // Type t's constant sits at index t − 1. The WAV file, type 0, has none.
  return type_ >= 1 && type_ <= 9 ? constants_[static_cast<size_t>(type_ - 1)] : 0.0F;
}

void CalibrationSession::SetConstant(double valueDb) {
  // Non-finite values and types without a constant leave the constants unchanged.
  if (type_ < 1 || type_ > 9 || !std::isfinite(valueDb)) return;
  constants_[static_cast<size_t>(type_ - 1)] = static_cast<float>(valueDb);
}

void CalibrationSession::Calibrate(double calibratorDb, double currentDb) {
  // A level of -99 or less is no signal at all: nothing to calibrate against.
  if (!std::isfinite(currentDb) || currentDb <= -99.0) return;
  // With a constant of 2.0, a reading of 90.0 against a 94 dB calibrator gives 94 − 90 + 2 = 6.0,
  // so the same input then reads 94.
  SetConstant(calibratorDb - currentDb + ConstantDb());
}

void CalibrationSession::ManualSet(double valueDb) { SetConstant(valueDb); }

bool CalibrationSession::ChosenConstantChanged() const {
  if (type_ < 1 || type_ > 9) return false;
  const size_t i = static_cast<size_t>(type_ - 1);
  // The comparison is exact, so any changed float counts, however small the change.
  return constants_[i] != original_[i];
}

void CalibrationSession::Restore() {
  // The type is restored as well as every constant, not only the chosen one.
  constants_ = original_;
  type_ = originalType_;
}

std::array<uint8_t, 32> CalibrationPage101(const std::array<float, 9>& constantsDb) {
  std::array<uint8_t, 32> page{};
  // Eight floats fill the 32 bytes of page 101, so type 9's constant must go to page 102 instead.
  for (int i = 0; i < 8; ++i) PutFloat(page.data() + 4 * i, constantsDb[static_cast<size_t>(i)]);
  return page;
}

std::array<uint8_t, 32> CalibrationPage102(const std::array<uint8_t, 32>& current,
                                            const std::array<float, 9>& constantsDb) {
  // Page 102's other 28 bytes are kept exactly as they were read.
  std::array<uint8_t, 32> page = current;
  PutFloat(page.data(), constantsDb[8]);
  return page;
}

bool WriteCalibrationPages(PageAccess& pages, const std::array<float, 9>& constantsDb) {
  const std::array<uint8_t, 32> p101 = CalibrationPage101(constantsDb);
  // Page 101 is written even when page 102 later fails; ok carries either failure to the result.
  bool ok = pages.SetPage(101, p101.data());
  std::array<uint8_t, 32> current{};
  if (pages.GetPage(102, current.data())) {
    const std::array<uint8_t, 32> p102 = CalibrationPage102(current, constantsDb);
    // SetPage comes before && ok, so page 102 is still written when page 101's write failed.
    ok = pages.SetPage(102, p102.data()) && ok;
  } else {
    ok = false;
  }
  return ok;
}

bool CheckWavInput(const std::string& path, WavInputInfo& info, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[12];
  // A missing file, one shorter than 12 bytes and a non-RIFF header all share the same message.
  if (!in || !in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0) {
    error = "Cannot open WAV file";
    return false;
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = "Not a WAV file";
    return false;
  }
  // The file's real size bounds the chunk walk, whatever the RIFF header claims.
  in.seekg(0, std::ios::end);
  const int64_t fileSize = static_cast<int64_t>(in.tellg());
  int64_t pos = 12;
  bool haveFmt = false;
  int channels = 0;
  uint32_t rate = 0;
  int bits = 0;
  int format = 0;
  // Each chunk is an 8-byte header (four-character id, little-endian 32-bit size) followed by its
  // body.
  while (pos + 8 <= fileSize) {
    uint8_t chunk[8];
    in.seekg(pos);
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
    const int64_t size = Le32(chunk + 4);
    const int64_t body = pos + 8;
    // Only the first "fmt " chunk is read; a later one is skipped like any unknown chunk.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFmt) {
      uint8_t fmt[16];
      // The 16 bytes are read straight after the chunk header, where the stream already stands.
      if (size < 16 || body + 16 > fileSize || !in.read(reinterpret_cast<char*>(fmt), 16)) {
        error = "Not a WAV file";
        return false;
      }
      format = Le16(fmt);
      channels = Le16(fmt + 2);
      rate = Le32(fmt + 4);
      bits = Le16(fmt + 14);
      haveFmt = true;
      if (rate != 64000) {
        error = "WAV file sample rate is not 64,000";
        return false;
      }
      // 1 is integer PCM, 0xFFFE the extensible form that names it inside.
      if (bits != 16 || (format != 1 && format != 0xFFFE)) {
        error = "WAV file samples are not 16 bit";
        return false;
      }
      if (channels < 1) {
        error = "Not a WAV file";
        return false;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0 && haveFmt) {
      // A data chunk cut short counts only the bytes present. Stereo 16-bit samples take 4 bytes a
      // frame, so 16384 bytes give 4096 frames, just enough.
      const int64_t present = std::min<int64_t>(size, fileSize - body);
      info.channels = channels;
      info.frames = present / (2 * channels);
      info.dataStart = body;
      if (info.frames < 4096) {
        error = "Insufficient samples in WAV file";
        return false;
      }
      return true;
    }
    // A 9-byte chunk's successor starts 10 bytes after its body begins.
    pos = body + size + (size & 1);  // chunks are padded to an even length
  }
  // The walk ran out without reaching a usable data chunk.
  error = haveFmt ? "Insufficient samples in WAV file" : "Not a WAV file";
  return false;
}

}  // namespace apps::rm61

#include "apps/rm61/block_sources.h"

namespace apps::rm61 {

// info is written only after both the check and the open succeed, so a failure leaves the caller's
// copy untouched.
bool OpenWavInput(const std::string& path, WavFileSource& source, WavInputInfo& info, std::string& error) {
  WavInputInfo checked;
  if (!CheckWavInput(path, checked, error)) return false;
  if (!source.Open(path, error)) return false;
  info = checked;
  return true;
}

}  // namespace apps::rm61

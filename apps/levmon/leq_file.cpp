// Binary encoding, items, reader and working-file stream of the logger's
// job files.
#include "apps/levmon/leq_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace apps::levmon {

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

// ---- automation dates ------------------------------------------------------

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

double AutomationDateFromLocal(int year, int month, int day, int hour, int minute, double second) {
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       kEpochDays;
  return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

double AutomationDateNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return AutomationDateFromLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min,
                                 local.tm_sec + now.tv_nsec / 1e9);
}

std::string AutomationDateText(double date) {
  if (!std::isfinite(date) || std::fabs(date) > 3e6) return "invalid date";
  // Whole tenths of a second, so that rounding never shows 60 seconds.
  const int64_t tenths = std::llround(date * 864000.0);
  int64_t days = tenths / 864000;
  int64_t rest = tenths % 864000;
  if (rest < 0) {
    rest += 864000;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kEpochDays, y, m, d);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%lld",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 36000),
                static_cast<long long>(rest / 600 % 60), static_cast<long long>(rest / 10 % 60),
                static_cast<long long>(rest % 10));
  return text;
}

// ---- items -----------------------------------------------------------------

namespace {

// Stored order of a level set: the highest peak first, then impulse, fast,
// slow, Leq, short Leq, then the rest in index order.
constexpr int kStoredOrder[kLevelSetSize] = {kLevelPeak,       kLevelImpulse,     kLevelFast,
                                             kLevelSlow,       kLevelLeq,         kLevelLeqShort,
                                             kLevelPeakShort,  kLevelImpulseMax,  kLevelFastMax,
                                             kLevelSlowMax,    kLevelLeqShortMax, kLevelImpulseMin,
                                             kLevelFastMin,    kLevelSlowMin,     kLevelLeqShortMin};

}  // namespace

void EncodeRunHeader(ByteWriter& out, double startDate, const std::string& job,
                     const std::string& area, int32_t testNumber) {
  out.Byte(kTagRunHeader);
  out.Double(startDate);
  out.String(job);
  out.String(area);
  out.Int32(testNumber);
}

void EncodeLevelRecord(ByteWriter& out, const LevelRecord& record) {
  out.Byte(kTagLevelRecord);
  out.Byte(1);
  for (int w = 0; w < kWeightings; ++w) {
    out.Byte(1);
    for (int i : kStoredOrder) out.Float(record.Level(static_cast<Weighting>(w), static_cast<LevelSetIndex>(i)));
  }
  for (int word = measure::SLM::kWordLavg; word <= measure::SLM::kWordExposure; ++word) {
    out.Float(record.words[word]);
  }
  for (int b = 0; b < kBands; ++b) {
    out.Float(record.BandFast(b));
    out.Float(record.BandSlow(b));
    out.Float(record.BandLeq(b));
    out.Float(record.BandLeqShort(b));
  }
}

void EncodeMarker(ByteWriter& out, int number) {
  out.Byte(kTagMarker);
  out.Byte(static_cast<uint8_t>(number));
}

void EncodeEnd(ByteWriter& out) { out.Byte(kTagEnd); }

namespace {

// Names longer than this are taken for damage rather than text.
constexpr uint32_t kMaxNameUnits = 0xFFFF;

// Whether the string at offset is well formed but runs past the end of the
// data (a file cut short), as opposed to malformed.
bool StringCutShort(const uint8_t* data, size_t size, size_t offset) {
  const uint8_t marker[3] = {0xFF, 0xFE, 0xFF};
  for (size_t i = 0; i < 3; ++i) {
    if (offset + i >= size) return true;
    if (data[offset + i] != marker[i]) return false;
  }
  size_t at = offset + 3;
  if (at >= size) return true;
  uint64_t n = data[at++];
  if (n == 0xFF) {
    if (size - at < 2) return true;
    n = data[at] | data[at + 1] << 8;
    at += 2;
    if (n == 0xFFFF) {
      if (size - at < 4) return true;
      n = static_cast<uint64_t>(data[at]) | static_cast<uint64_t>(data[at + 1]) << 8 |
          static_cast<uint64_t>(data[at + 2]) << 16 | static_cast<uint64_t>(data[at + 3]) << 24;
      at += 4;
    }
  }
  return n <= kMaxNameUnits && (size - at) / 2 < n;
}

std::string Hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// Reads a level-record body; "" or what is wrong with it.
std::string ReadRecordBody(ByteReader& in, LevelRecord& record, bool& truncated) {
  if (in.Remaining() < static_cast<size_t>(kLevelRecordBodyBytes)) {
    truncated = true;
    return "the file ends inside a level record";
  }
  uint8_t version = 0;
  in.Byte(version);
  if (version != 1) return "level record version " + std::to_string(version) + " (expected 1)";
  for (int w = 0; w < kWeightings; ++w) {
    in.Byte(version);
    if (version != 1) return "level set version " + std::to_string(version) + " (expected 1)";
    for (int i : kStoredOrder) {
      in.Float(record.Level(static_cast<Weighting>(w), static_cast<LevelSetIndex>(i)));
    }
  }
  for (int word = measure::SLM::kWordLavg; word <= measure::SLM::kWordExposure; ++word) {
    in.Float(record.words[word]);
  }
  for (int b = 0; b < kBands; ++b) {
    in.Float(record.words[measure::SLM::kWordOctaveFast + b]);
    in.Float(record.words[measure::SLM::kWordOctaveSlow + b]);
    in.Float(record.words[measure::SLM::kWordOctaveLeq + b]);
    in.Float(record.words[measure::SLM::kWordOctaveLeqInterval + b]);
  }
  return "";
}

}  // namespace

LeqParse ParseLeq(const uint8_t* data, size_t size) {
  LeqParse parse;
  ByteReader in(data, size);
  while (!in.AtEnd()) {
    LeqItem item;
    item.offset = in.Offset();
    if (parse.sawEnd) {
      parse.error = std::to_string(size - item.offset) + " bytes follow the end tag";
      parse.errorOffset = item.offset;
      return parse;
    }
    uint8_t tag = 0;
    in.Byte(tag);
    std::string problem;
    switch (tag) {
      case kTagRunHeader: {
        item.kind = LeqItem::Kind::RunHeader;
        if (!in.Double(item.startDate)) {
          parse.truncated = true;
          problem = "the file ends inside a run header";
          break;
        }
        for (std::string* name : {&item.job, &item.area}) {
          if (in.String(*name, kMaxNameUnits)) continue;
          if (StringCutShort(data, size, in.Offset())) {
            parse.truncated = true;
            problem = "the file ends inside a run header";
          } else {
            problem = "a run header's name is not a valid string";
          }
          break;
        }
        if (!problem.empty()) break;
        if (!in.Int32(item.testNumber)) {
          parse.truncated = true;
          problem = "the file ends inside a run header";
        } else if (!std::isfinite(item.startDate)) {
          problem = "a run header's start time is not a number";
        }
        break;
      }
      case kTagLevelRecord:
        item.kind = LeqItem::Kind::Record;
        problem = ReadRecordBody(in, item.record, parse.truncated);
        break;
      case kTagMarker: {
        item.kind = LeqItem::Kind::Marker;
        uint8_t number = 0;
        if (!in.Byte(number)) {
          parse.truncated = true;
          problem = "the file ends inside a marker";
        } else if (number > 9) {
          problem = "marker number " + std::to_string(number) + " (expected 0 to 9)";
        }
        item.marker = number;
        break;
      }
      case kTagEnd:
        item.kind = LeqItem::Kind::End;
        parse.sawEnd = true;
        break;
      default:
        problem = "unknown item tag " + Hex(tag);
        break;
    }
    if (!problem.empty()) {
      parse.error = problem;
      parse.errorOffset = item.offset;
      return parse;
    }
    parse.items.push_back(std::move(item));
  }
  return parse;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  return true;
}

// ---- reading a file in a window --------------------------------------------

LeqFileReader::~LeqFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LeqFileReader::Open(const std::string& path, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  window_.clear();
  windowOffset_ = parsed_ = nextItem_ = errorOffset_ = 0;
  eof_ = done_ = sawEnd_ = truncated_ = false;
  parse_ = {};
  error_.clear();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

bool LeqFileReader::Fill() {
  while (!eof_ && window_.size() < kWindowBytes) {
    const size_t have = window_.size();
    window_.resize(kWindowBytes);
    const ssize_t got = ::read(fd_, window_.data() + have, kWindowBytes - have);
    const int err = errno;
    window_.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && err == EINTR) continue;
    if (got < 0) {
      errno = err;
      return false;
    }
    if (got == 0) eof_ = true;
  }
  return true;
}

bool LeqFileReader::CountRest(size_t& bytes) {
  bytes = 0;
  uint8_t block[65536];
  while (!eof_) {
    const ssize_t got = ::read(fd_, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) eof_ = true;
    bytes += static_cast<size_t>(got);
  }
  return true;
}

bool LeqFileReader::ReadFailed() {
  error_ = "cannot read " + path_ + ": " + std::strerror(errno);
  errorOffset_ = windowOffset_ + window_.size();
  done_ = true;
  return false;
}

bool LeqFileReader::Next(LeqItem& item) {
  for (;;) {
    if (nextItem_ < parse_.items.size()) {
      item = std::move(parse_.items[nextItem_++]);
      item.offset += windowOffset_;
      return true;
    }
    if (done_ || fd_ < 0) return false;
    // The window's items are all handed out: drop their bytes, read on.
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(parsed_));
    windowOffset_ += parsed_;
    parsed_ = 0;
    if (!Fill()) return ReadFailed();
    if (window_.empty()) {
      done_ = true;
      return false;
    }
    size_t rest = 0;
    if (sawEnd_) {
      // An end tag closed the previous window: whatever follows is an error.
      if (!CountRest(rest)) return ReadFailed();
      error_ = std::to_string(window_.size() + rest) + " bytes follow the end tag";
      errorOffset_ = windowOffset_;
      done_ = true;
      return false;
    }
    parse_ = ParseLeq(window_.data(), window_.size());
    nextItem_ = 0;
    sawEnd_ = parse_.sawEnd;
    if (parse_.truncated && !eof_) {
      // The window ends inside an item: it starts the next window.
      parsed_ = parse_.errorOffset;
      if (parsed_ == 0) {  // cannot happen: every item fits the window
        error_ = "an item is longer than " + std::to_string(kWindowBytes) + " bytes";
        errorOffset_ = windowOffset_;
        done_ = true;
      }
      continue;
    }
    parsed_ = window_.size();
    if (!parse_.error.empty()) {
      done_ = true;
      truncated_ = parse_.truncated;
      errorOffset_ = windowOffset_ + parse_.errorOffset;
      error_ = parse_.error;
      if (parse_.sawEnd && !parse_.truncated) {
        // Bytes after the end tag: counted to the file's end.
        if (!CountRest(rest)) return ReadFailed();
        error_ = std::to_string(window_.size() - parse_.errorOffset + rest) + " bytes follow the end tag";
      }
    }
  }
}

// ---- working-file stream ---------------------------------------------------

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n, int& err) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      err = put < 0 ? errno : ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

LeqStream::~LeqStream() { Close(); }

bool LeqStream::Open(const std::string& path, bool truncate) {
  Close();
  path_ = path;
  buffer_.Clear();
  written_ = 0;
  failed_ = false;
  error_.clear();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | (truncate ? O_TRUNC : 0) | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Fail("cannot create", errno);
    return false;
  }
  return true;
}

bool LeqStream::Fail(const std::string& what, int err) {
  if (!failed_) error_ = what + " " + path_ + ": " + std::strerror(err);
  failed_ = true;
  return false;
}

bool LeqStream::Append() {
  if (fd_ < 0) {
    buffer_.Clear();
    return Fail("not open:", EBADF);
  }
  if (buffer_.Bytes().size() >= kBufferBytes) return Flush();
  return true;
}

bool LeqStream::AppendRunHeader(double startDate, const std::string& job, const std::string& area,
                                int32_t testNumber) {
  EncodeRunHeader(buffer_, startDate, job, area, testNumber);
  return Append();
}

bool LeqStream::AppendRecord(const LevelRecord& record) {
  EncodeLevelRecord(buffer_, record);
  return Append();
}

bool LeqStream::AppendMarker(int number) {
  EncodeMarker(buffer_, number);
  return Append();
}

bool LeqStream::AppendEnd() {
  EncodeEnd(buffer_);
  return Append();
}

bool LeqStream::Flush() {
  if (fd_ < 0) {
    buffer_.Clear();
    return false;
  }
  auto& bytes = buffer_.Bytes();
  if (bytes.empty()) return true;
  int err = 0;
  if (!WriteAll(fd_, bytes.data(), bytes.size(), err)) {
    // The buffer holds whole items: cut the file back to the last whole item
    // so that later writes continue a readable stream. These items are lost.
    if (::ftruncate(fd_, static_cast<off_t>(written_)) == 0) {
      ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET);
    }
    buffer_.Clear();
    return Fail("cannot write", err);
  }
  written_ += bytes.size();
  buffer_.Clear();
  return true;
}

bool LeqStream::Truncate() {
  buffer_.Clear();
  if (fd_ < 0) return Fail("not open:", EBADF);
  if (::ftruncate(fd_, 0) != 0) return Fail("cannot empty", errno);
  ::lseek(fd_, 0, SEEK_SET);
  written_ = 0;
  failed_ = false;
  error_.clear();
  return true;
}

bool LeqStream::Close() {
  if (fd_ < 0) return true;
  const bool flushed = Flush();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed && flushed) Fail("cannot close", errno);
  return flushed && closed;
}

bool LeqStream::CopyTo(const std::string& target, const std::vector<uint8_t>& tail,
                       std::string& error) {
  if (fd_ < 0) {
    error = "the working file is not open";
    return false;
  }
  struct stat own{}, other{};
  if (::fstat(fd_, &own) == 0 && ::stat(target.c_str(), &other) == 0 && own.st_dev == other.st_dev &&
      own.st_ino == other.st_ino) {
    error = target + " is the working file itself; choose another file";
    return false;
  }
  // Written to a temporary file beside the target and renamed over it, so a
  // failure leaves an earlier file of that name as it was.
  std::string temp = target + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    error = "cannot create " + target + ": " + std::strerror(errno);
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out, 0666 & ~mask);
  auto failWith = [&](const std::string& what, int err) {
    error = what + " " + target + ": " + std::strerror(err);
    ::close(out);
    ::unlink(temp.c_str());
    return false;
  };
  uint8_t block[kBufferBytes];
  uint64_t at = 0;
  int err = 0;
  while (at < written_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, written_ - at));
    const ssize_t got = ::pread(fd_, block, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return failWith("cannot read the working file for", got < 0 ? errno : EIO);
    if (!WriteAll(out, block, static_cast<size_t>(got), err)) return failWith("cannot write", err);
    at += static_cast<uint64_t>(got);
  }
  if (!WriteAll(out, tail.data(), tail.size(), err)) return failWith("cannot write", err);
  if (::fsync(out) != 0) return failWith("cannot write", errno);
  if (::close(out) != 0) {
    error = std::string("cannot write ") + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = "cannot create " + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace apps::levmon

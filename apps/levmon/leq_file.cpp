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
    for (int i : kStoredOrder) {
      const auto index = static_cast<LevelSetIndex>(i);
      out.Float(StoredLevel(index, record.Level(static_cast<Weighting>(w), index)));
    }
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
      const auto index = static_cast<LevelSetIndex>(i);
      float& level = record.Level(static_cast<Weighting>(w), index);
      in.Float(level);
      level = StoredLevel(index, level);  // an older file's placeholder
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
  // Written whole or not at all: a failure leaves an earlier file of that
  // name as it was.
  ui::platform::AtomicFile out;
  if (!out.Create(target, error)) return false;
  uint8_t block[kBufferBytes];
  uint64_t at = 0;
  while (at < written_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, written_ - at));
    const ssize_t got = ::pread(fd_, block, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = "cannot read the working file for " + target + ": " + std::strerror(got < 0 ? errno : EIO);
      return false;
    }
    if (!out.Write(block, static_cast<size_t>(got), error)) return false;
    at += static_cast<uint64_t>(got);
  }
  return out.Write(tail.data(), tail.size(), error) && out.Commit(error);
}

}  // namespace apps::levmon

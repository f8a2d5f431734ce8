// The logger's job-file stream (".leq"): run headers, 345-byte level
// records, markers and the end tag, written through a 4096-byte buffer, and
// a reader that checks every item.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apps/levmon/level_record.h"
#include "ui/platform/files/bytes.h"
#include "ui/platform/files/dates.h"
#include "ui/platform/files/folders.h"

namespace apps::levmon {

// Item tags.
constexpr uint8_t kTagRunHeader = 0x7A;
constexpr uint8_t kTagLevelRecord = 0x6F;
constexpr uint8_t kTagMarker = 0x90;
constexpr uint8_t kTagEnd = 0x85;
constexpr int kLevelRecordBodyBytes = 344;  // after the tag
constexpr int kStoredLevelSetBytes = 61;    // version byte and 15 floats

// The byte encoding and dates of the files, shared with the other programs.
using ui::platform::AutomationDateFromLocal;
using ui::platform::AutomationDateNow;
using ui::platform::AutomationDateText;
using ui::platform::ByteReader;
using ui::platform::ByteWriter;
using ui::platform::ReadFileBytes;
using ui::platform::Utf16ToUtf8;
using ui::platform::Utf8ToUtf16;

// The encodings of the items, tag included.
void EncodeRunHeader(ByteWriter& out, double startDate, const std::string& job,
                     const std::string& area, int32_t testNumber);
void EncodeLevelRecord(ByteWriter& out, const LevelRecord& record);
void EncodeMarker(ByteWriter& out, int number);
void EncodeEnd(ByteWriter& out);

// One item read back.
struct LeqItem {
  enum class Kind { RunHeader, Record, Marker, End } kind = Kind::End;
  size_t offset = 0;  // of the tag
  // Run header.
  double startDate = 0;
  std::string job, area;
  int32_t testNumber = 0;
  // Level record (flag word and links zero).
  LevelRecord record;
  // Marker.
  int marker = 0;
};

struct LeqParse {
  std::vector<LeqItem> items;
  // Empty when the whole file made sense. Otherwise what went wrong and the
  // offset where it did; items holds every complete item before it.
  std::string error;
  size_t errorOffset = 0;
  // The file stopped inside an item (a crash while writing): the complete
  // items before it are good.
  bool truncated = false;
  bool sawEnd = false;
};

// Reads a whole stream. Bytes after the end tag are an error.
LeqParse ParseLeq(const uint8_t* data, size_t size);

// The working file: a stream of items written through a 4096-byte buffer.
// Writes that fail are remembered: Failed() stays true until the file is
// opened again, and the first failure's message is kept.
class LeqStream {
 public:
  static constexpr size_t kBufferBytes = 4096;

  LeqStream() = default;
  ~LeqStream();
  LeqStream(const LeqStream&) = delete;
  LeqStream& operator=(const LeqStream&) = delete;

  // Creates the file (emptying earlier content unless truncate is false),
  // opened for reading and writing, the stream at its start. False with
  // Error() set on failure.
  bool Open(const std::string& path, bool truncate = true);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  bool AppendRunHeader(double startDate, const std::string& job, const std::string& area,
                       int32_t testNumber);
  bool AppendRecord(const LevelRecord& record);
  bool AppendMarker(int number);
  bool AppendEnd();
  // Writes the buffer out.
  bool Flush();
  // Empties the file and restarts the stream at its start (buffered bytes
  // are dropped).
  bool Truncate();
  // Flushes and closes; no end tag.
  bool Close();

  // Bytes written so far (flushed or buffered).
  uint64_t Size() const { return written_ + buffer_.Bytes().size(); }
  // Copies the flushed file, then tail, into the file at target, created or
  // emptied. The stream stays as it was. False with a message on failure; a
  // half-written target is removed.
  bool CopyTo(const std::string& target, const std::vector<uint8_t>& tail, std::string& error);

  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  bool Append();  // after an item was encoded into buffer_
  bool Fail(const std::string& what, int err);

  int fd_ = -1;
  std::string path_;
  ByteWriter buffer_;
  uint64_t written_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Reads a file item by item through a window of kWindowBytes, so that a
// file of any size (a day of logging is about 300 MB) takes constant
// memory. Gives the same items, error, offset and truncation as ParseLeq
// over the whole file.
class LeqFileReader {
 public:
  static constexpr size_t kWindowBytes = size_t{1} << 20;  // > the largest item

  LeqFileReader() = default;
  ~LeqFileReader();
  LeqFileReader(const LeqFileReader&) = delete;
  LeqFileReader& operator=(const LeqFileReader&) = delete;

  // False with a message when the file cannot be opened.
  bool Open(const std::string& path, std::string& error);
  // The next item (its offset counted from the file start); false after the
  // last complete item, or where the file stops making sense or cannot be
  // read (then Error() says what).
  bool Next(LeqItem& item);
  // As in LeqParse: "" when everything read made sense.
  const std::string& Error() const { return error_; }
  size_t ErrorOffset() const { return errorOffset_; }
  bool Truncated() const { return truncated_; }

 private:
  bool Fill();              // tops the window up to kWindowBytes or the file end
  bool CountRest(size_t& bytes);  // bytes left unread in the file
  bool ReadFailed();

  int fd_ = -1;
  std::string path_;
  std::vector<uint8_t> window_;  // file bytes from windowOffset_
  size_t windowOffset_ = 0;
  size_t parsed_ = 0;  // window bytes whose items are in parse_
  bool eof_ = false;
  bool done_ = false;
  bool sawEnd_ = false;
  LeqParse parse_;
  size_t nextItem_ = 0;
  std::string error_;
  size_t errorOffset_ = 0;
  bool truncated_ = false;
};

}  // namespace apps::levmon

// The logger's file formats byte for byte: strings, job-file items, the
// reader on damaged files, the working-file stream, settings.dat versions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/settings.h"
#include "apps/levmon/tests/levmon_fixture.h"

namespace apps::levmon {
namespace {

using testing::ScratchDir;

// Each int is narrowed to its low eight bits, so the byte tables below can be written as plain int
// literals.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Reads the four bytes at offset as a float in the machine's own byte order, through memcpy so the
// offset need not be aligned; offset + 4 must not pass the end of bytes.
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// Walks the length prefix across its size boundaries: after the three fixed bytes, 0 and 254 units
// take one length byte, 255 and 0xFFFD take an 0xFF escape and two bytes low first, and 0xFFFE
// takes two escapes and four bytes.
TEST(LeqStrings, LengthPrefixes) {
  struct Case {
    size_t units;
    std::vector<uint8_t> prefix;
  };
  const Case cases[] = {
      {0, Bytes({0xFF, 0xFE, 0xFF, 0x00})},
      {254, Bytes({0xFF, 0xFE, 0xFF, 0xFE})},
      {255, Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00})},
      {0xFFFD, Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF})},
      {0xFFFE, Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    ByteWriter out;
    out.String(std::string(c.units, 'x'));
    // Every unit is one UTF-16 code unit of two bytes, so 255 'x' characters make 6 + 510 bytes.
    ASSERT_EQ(out.Bytes().size(), c.prefix.size() + 2 * c.units) << c.units;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), out.Bytes().begin())) << c.units;
    ByteReader in(out.Bytes().data(), out.Bytes().size());
    std::string back;
    ASSERT_TRUE(in.String(back, 1u << 20)) << c.units;
    EXPECT_EQ(back, std::string(c.units, 'x'));
    // AtEnd proves the reader took exactly the prefix and payload, no more and no less.
    EXPECT_TRUE(in.AtEnd());
  }
}

TEST(LeqStrings, Utf16RoundTripAndBadInput) {
  const std::string text = "Büro \xE2\x82\xAC \xF0\x9F\x8E\xA4";  // Büro € and a microphone
  ByteWriter out;
  out.String(text);
  // B ü r o space € space and a surrogate pair: 9 units.
  EXPECT_EQ(out.Bytes()[3], 9);
  // The count fits one length byte, so the prefix is four bytes and unit k starts at 4 + 2k; the
  // seven characters before the microphone fill units 0 to 6.
  EXPECT_EQ(out.Bytes()[4 + 2 * 7], 0x3C);  // high surrogate D83C, low byte first
  EXPECT_EQ(out.Bytes()[5 + 2 * 7], 0xD8);
  ByteReader in(out.Bytes().data(), out.Bytes().size());
  std::string back;
  ASSERT_TRUE(in.String(back));
  EXPECT_EQ(back, text);

  // One bad byte becomes one U+FFFD and its neighbours survive; a three-byte sequence cut after
  // two bytes also becomes a single U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD");
  // A lone low surrogate has no character to pair with and comes out as the three UTF-8 bytes of
  // U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

  // A wrong marker or a length past the end is refused without moving on.
  const auto bad = Bytes({0xFF, 0xFE, 0xFE, 0x01, 0x41, 0x00});
  // The third fixed byte is 0xFE instead of 0xFF, so the string is refused before its length is
  // read.
  ByteReader badIn(bad.data(), bad.size());
  EXPECT_FALSE(badIn.String(back));
  // A refused string leaves the reader where it was, so the caller can report the item's start.
  EXPECT_EQ(badIn.Offset(), 0u);
  // The length says three units but only one follows.
  const auto cut = Bytes({0xFF, 0xFE, 0xFF, 0x03, 0x41, 0x00});
  ByteReader cutIn(cut.data(), cut.size());
  EXPECT_FALSE(cutIn.String(back));
}

// Expected bytes, in order: run header tag, date, job "J", area "AB", test number 3 as four bytes
// low first, then the marker tag with number 7, then the end tag.
TEST(LeqItems, RunHeaderMarkerEndBytes) {
  ByteWriter out;
  EncodeRunHeader(out, 36526.5, "J", "AB", 3);
  EncodeMarker(out, 7);
  EncodeEnd(out);
  std::vector<uint8_t> expected = {0x7A};
  double date = 36526.5;
  uint8_t dateBytes[8];
  // The date is copied in the machine's byte order, the same order FloatAt assumes.
  std::memcpy(dateBytes, &date, 8);
  expected.insert(expected.end(), dateBytes, dateBytes + 8);
  const auto rest = Bytes({0xFF, 0xFE, 0xFF, 1, 'J', 0, 0xFF, 0xFE, 0xFF, 2, 'A', 0, 'B', 0,
                           3, 0, 0, 0, 0x90, 7, 0x85});
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(out.Bytes(), expected);
}

// Word w holds the value w, so every stored float names the word it came from.
TEST(LeqItems, LevelRecordLayout) {
  LevelRecord record;
  for (int w = 1; w <= 85; ++w) record.words[w] = static_cast<float>(w);
  record.SetFlag(1, 1);
  ByteWriter out;
  EncodeLevelRecord(out, record);
  const auto& b = out.Bytes();
  // 345 bytes: tag, record version, three sets of 61 bytes (a version and 15 floats), four floats
  // for LAVG to exposure, and nine bands of four floats.
  ASSERT_EQ(b.size(), 345u);
  EXPECT_EQ(b[0], 0x6F);
  EXPECT_EQ(b[1], 1);  // record version
  // Each set: version 1, then the highest peak, impulse..short Leq, the rest.
  const int order[15] = {5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  for (int set = 0; set < 3; ++set) {
    // Skips the tag and the record version; set 2 starts at 2 + 122 = 124.
    const size_t at = 1 + 1 + 61 * set;
    EXPECT_EQ(b[at], 1);
    for (int k = 0; k < 15; ++k) {
      EXPECT_EQ(FloatAt(b, at + 1 + 4 * k), 1 + 15 * set + order[k]) << set << " " << k;
    }
  }
  // Offset 185 is the first byte after the three sets (2 + 3 * 61); words 46 to 49 follow at 185,
  // 189, 193 and 197.
  EXPECT_EQ(FloatAt(b, 1 + 184), 46.0f);  // LAVG
  EXPECT_EQ(FloatAt(b, 1 + 196), 49.0f);  // exposure
  for (int band = 0; band < 9; ++band) {
    // In memory the bands are grouped by quantity (words 50 to 58 fast, 59 to 67 slow, and so on),
    // but the file interleaves the four quantities band by band, 16 bytes each.
    const size_t at = 1 + 200 + 16 * band;
    EXPECT_EQ(FloatAt(b, at), 50.0f + band);       // fast
    EXPECT_EQ(FloatAt(b, at + 4), 59.0f + band);   // slow
    EXPECT_EQ(FloatAt(b, at + 8), 68.0f + band);   // Leq since reset
    EXPECT_EQ(FloatAt(b, at + 12), 77.0f + band);  // Leq of 100 ms
  }
  // Read back: every level word, no flags.
  auto parse = ParseLeq(b.data(), b.size());
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  ASSERT_EQ(parse.items.size(), 1u);
  for (int w = 1; w <= 85; ++w) EXPECT_EQ(parse.items[0].record.words[w], w);
  // Flags are not part of the stored layout: the flag set above reads back as 0.
  EXPECT_EQ(parse.items[0].record.Flag(1), 0);
}

// Minima the meter has not started yet are stored as NaN ("not settled"),
// and the placeholder an older file holds is read the same way; settled
// minima and every other level go through unchanged.
TEST(LeqItems, MinimaNotSettledAreStoredAsNaN) {
  LevelRecord record;
  for (int w = 1; w <= 85; ++w) record.words[w] = 60.0f;
  // 427.64 and 300.0 on a minimum both come back as NaN, while 249.0 stays; 427.64 on a maximum is
  // left alone.
  record.Level(kWeightA, kLevelFastMin) = 427.64f;  // 300 dB + offset
  record.Level(kWeightC, kLevelSlowMin) = 300.0f;
  record.Level(kWeightZ, kLevelImpulseMin) = 249.0f;  // settled, however loud
  record.Level(kWeightA, kLevelFastMax) = 427.64f;    // not a minimum: kept
  ByteWriter out;
  EncodeLevelRecord(out, record);
  std::vector<uint8_t> bytes = out.Bytes();
  // Tag, record version, set A's version, then twelve floats before stored position 12.
  const size_t fastMinA = 1 + 1 + 1 + 4 * 12;  // set A, stored position 12
  EXPECT_TRUE(std::isnan(FloatAt(bytes, fastMinA)));
  auto parse = ParseLeq(bytes.data(), bytes.size());
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  const LevelRecord& back = parse.items[0].record;
  EXPECT_TRUE(std::isnan(back.Level(kWeightA, kLevelFastMin)));
  EXPECT_TRUE(std::isnan(back.Level(kWeightC, kLevelSlowMin)));
  EXPECT_EQ(back.Level(kWeightZ, kLevelImpulseMin), 249.0f);
  EXPECT_EQ(back.Level(kWeightA, kLevelFastMax), 427.64f);
  EXPECT_EQ(back.Level(kWeightA, kLevelLeqShortMax), 60.0f);

  // A file of the earlier form holds the placeholder itself.
  const float old = 427.64f;
  // Writes the placeholder where the NaN was, as an older file would hold it; the reader must turn
  // it into NaN as well.
  std::memcpy(bytes.data() + fastMinA, &old, 4);
  parse = ParseLeq(bytes.data(), bytes.size());
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  EXPECT_TRUE(std::isnan(parse.items[0].record.Level(kWeightA, kLevelFastMin)));
}

TEST(LeqItems, AutomationDates) {
  // Day numbers count from 1899-12-30 with the time of day as the fraction: 1900-03-01 is 2 + 31 +
  // 28 = 61 days on, and 18:00 adds 0.75.
  EXPECT_DOUBLE_EQ(AutomationDateFromLocal(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(AutomationDateFromLocal(1900, 3, 1, 0, 0, 0), 61.0);
  EXPECT_DOUBLE_EQ(AutomationDateFromLocal(2000, 1, 1, 18, 0, 0), 36526.75);
  // The text keeps one decimal of seconds, so 5.25 s prints as 05.3.
  EXPECT_EQ(AutomationDateText(AutomationDateFromLocal(2026, 12, 12, 15, 4, 5.25)),
            "2026-12-12 15:04:05.3");
  const double now = AutomationDateNow();
  EXPECT_GT(now, AutomationDateFromLocal(2020, 1, 1, 0, 0, 0));
}

// A file of two tests with a marker, as the engine writes it.
std::vector<uint8_t> SampleFile(bool withEnd) {
  // Items in order: header, three records with LAEQ 60, 61 and 62, a marker, a second header, one
  // record that still holds 62, and the end tag when asked for: 8 items with it, 7 without.
  ByteWriter out;
  LevelRecord record;
  EncodeRunHeader(out, 46000.25, "Job", "Area", 1);
  for (int i = 0; i < 3; ++i) {
    record.Level(kWeightA, kLevelLeq) = 60.0f + i;
    EncodeLevelRecord(out, record);
  }
  EncodeMarker(out, 4);
  EncodeRunHeader(out, 46000.5, "Job", "Area 2", 2);
  EncodeLevelRecord(out, record);
  if (withEnd) EncodeEnd(out);
  return out.Bytes();
}

TEST(LeqReader, WholeFile) {
  const auto bytes = SampleFile(true);
  const auto parse = ParseLeq(bytes.data(), bytes.size());
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  EXPECT_TRUE(parse.sawEnd);
  ASSERT_EQ(parse.items.size(), 8u);
  EXPECT_EQ(parse.items[0].kind, LeqItem::Kind::RunHeader);
  EXPECT_EQ(parse.items[0].area, "Area");
  EXPECT_EQ(parse.items[2].record.Level(kWeightA, kLevelLeq), 61.0f);
  EXPECT_EQ(parse.items[4].marker, 4);
  EXPECT_EQ(parse.items[5].testNumber, 2);
  EXPECT_EQ(parse.items[7].kind, LeqItem::Kind::End);
}

// For each cut length from 0 up, only items that end at or before the cut may come back.
TEST(LeqReader, CutAnywhereKeepsCompleteItems) {
  const auto whole = SampleFile(false);
  // Item boundaries of the sample file.
  const auto full = ParseLeq(whole.data(), whole.size());
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const auto parse = ParseLeq(whole.data(), cut);
    size_t complete = 0;
    for (const auto& item : full.items) {
      // An item ends where the next begins, and the last one at the end of the file.
      const size_t next = &item == &full.items.back() ? whole.size() : (&item + 1)->offset;
      if (next <= cut) ++complete;
    }
    EXPECT_EQ(parse.items.size(), complete) << cut;
    // A cut is clean when it is 0 or falls exactly at an item's start; a cut ten bytes into the
    // first record keeps only the header and reports an error.
    const bool onBoundary = cut == 0 || (complete > 0 && full.items[complete - 1].offset < cut &&
                                         (complete == full.items.size() || full.items[complete].offset == cut));
    EXPECT_EQ(parse.truncated, !onBoundary) << cut;
    EXPECT_EQ(parse.error.empty(), onBoundary) << cut;
    if (!onBoundary) {
      // The error names the start of the partial item, not the cut itself.
      EXPECT_EQ(parse.errorOffset, full.items[complete].offset) << cut;
    }
  }
}

TEST(LeqReader, NonsenseNamesItsOffset) {
  struct Case {
    std::function<void(std::vector<uint8_t>&)> damage;
    size_t offset;
    std::string message;
  };
  const auto good = SampleFile(true);
  // The first record and the marker, whose bytes the cases damage.
  const size_t record1 = ParseLeq(good.data(), good.size()).items[1].offset;
  const size_t marker = ParseLeq(good.data(), good.size()).items[4].offset;
  // record1 + 2 + 61 is the version byte of the second set; byte 10 lies inside the three fixed
  // bytes of the job name's prefix, so the whole header at offset 0 is named.
  const Case cases[] = {
      {[&](auto& b) { b[record1] = 0x42; }, record1, "unknown item tag 0x42"},
      {[&](auto& b) { b[record1 + 1] = 2; }, record1, "level record version 2"},
      {[&](auto& b) { b[record1 + 2 + 61] = 0; }, record1, "level set version 0"},
      {[&](auto& b) { b[marker + 1] = 10; }, marker, "marker number 10"},
      {[&](auto& b) { b[10] = 0x00; }, 0, "name is not a valid string"},
      {[&](auto& b) { b.push_back(0x6F); }, good.size(), "1 bytes follow the end tag"},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    const auto parse = ParseLeq(bytes.data(), bytes.size());
    EXPECT_NE(parse.error.find(c.message), std::string::npos) << parse.error;
    EXPECT_EQ(parse.errorOffset, c.offset) << c.message;
    // Damage is an error, not truncation: the item's bytes are all present.
    EXPECT_FALSE(parse.truncated) << c.message;
  }
}

// The windowed reader gives what ParseLeq gives over the whole file, for
// files several windows long whose items, long names and damage straddle
// the window edges.
TEST(LeqReader, WindowedReaderMatchesTheWholeFileParse) {
  ByteWriter out;
  LevelRecord record;
  const std::string longName(60000, 'n');
  int records = 0;
  // Long enough to span more than two windows; the 60000-character job names make headers of about
  // 120 KB that can straddle a window edge.
  while (out.Bytes().size() < 2 * LeqFileReader::kWindowBytes + 200000) {
    if (records % 3000 == 0) EncodeRunHeader(out, 46000.0 + records, longName, "Area", records);
    if (records % 700 == 5) EncodeMarker(out, records % 10);
    record.Level(kWeightA, kLevelLeq) = static_cast<float>(records++);
    EncodeLevelRecord(out, record);
  }
  const std::vector<uint8_t> body = out.Bytes();
  // An end tag as the last byte of the first window, trailing bytes in the
  // next: items up to a boundary, a record if the gap is odd (345 bytes),
  // markers (2 bytes) for the rest.
  const size_t window = LeqFileReader::kWindowBytes;
  size_t boundary = 0;
  for (const LeqItem& item : ParseLeq(body.data(), body.size()).items) {
    // The last item starting at least 1000 bytes before the window edge.
    if (item.offset > window - 1000) break;
    boundary = item.offset;
  }
  ByteWriter fill;
  // Bytes to fill so the end tag is the window's last byte; markers take two bytes each, so an odd
  // gap first takes one 345-byte record to make it even.
  size_t gap = window - 1 - boundary;
  if (gap % 2 == 1) {
    EncodeLevelRecord(fill, record);
    gap -= fill.Bytes().size();
  }
  for (; gap > 0; gap -= 2) EncodeMarker(fill, 1);
  EncodeEnd(fill);
  std::vector<uint8_t> endAtEdge(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(boundary));
  endAtEdge.insert(endAtEdge.end(), fill.Bytes().begin(), fill.Bytes().end());
  ASSERT_EQ(endAtEdge.size(), window);
  // Five bytes after the end tag fall into the next window.
  endAtEdge.resize(window + 5, 0x6F);

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"whole with end", body});
  cases.back().bytes.push_back(kTagEnd);
  cases.push_back({"cut inside an item past the first window", {body.begin(), body.end() - 100}});
  cases.push_back({"end then trailing bytes", cases[0].bytes});
  cases.back().bytes.insert(cases.back().bytes.end(), {1, 2, 3});
  cases.push_back({"damaged tag in the second window", body});
  for (size_t at = LeqFileReader::kWindowBytes + 1000;; ++at) {
    // A prefix parses without error only when it ends on an item boundary, as the cut test above
    // shows; the tag at that boundary is then damaged.
    if (ParseLeq(body.data(), at).error.empty()) {  // at is an item boundary
      cases.back().bytes[at] = 0x42;
      break;
    }
  }
  cases.push_back({"end tag at the window edge, then more", endAtEdge});

  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "big.leq";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    const auto whole = ParseLeq(c.bytes.data(), c.bytes.size());
    LeqFileReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    size_t n = 0;
    LeqItem item;
    // The reader must give the same items, in the same order and at the same offsets, as the
    // whole-file parse.
    while (reader.Next(item)) {
      ASSERT_LT(n, whole.items.size());
      const LeqItem& want = whole.items[n++];
      ASSERT_EQ(item.kind, want.kind);
      ASSERT_EQ(item.offset, want.offset);
      ASSERT_EQ(item.job, want.job);
      ASSERT_EQ(item.marker, want.marker);
      ASSERT_EQ(item.record.words, want.record.words);
    }
    EXPECT_EQ(n, whole.items.size());
    EXPECT_EQ(reader.Error(), whole.error);
    // The reader reports offset 0 when there is no error; the whole-file offset only counts when
    // there is one.
    EXPECT_EQ(reader.ErrorOffset(), whole.error.empty() ? 0 : whole.errorOffset);
    EXPECT_EQ(reader.Truncated(), whole.truncated);
  }
  LeqFileReader missing;
  std::string error;
  EXPECT_FALSE(missing.Open(dir / "none.leq", error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// The header here is 1 + 8 + 6 + 6 + 4 = 25 bytes, so ten records make 3475 bytes and twenty make
// 6925, past the 4096-byte buffer.
TEST(LeqStreamFile, BufferedWritesFlushAndTruncate) {
  ScratchDir dir;
  LeqStream stream;
  ASSERT_TRUE(stream.Open(dir / "w.leq"));
  LevelRecord record;
  stream.AppendRunHeader(1.0, "a", "b", 1);
  for (int i = 0; i < 10; ++i) stream.AppendRecord(record);
  // 10 records and a header stay under 4096 bytes: nothing written yet.
  struct stat st{};
  ::stat((dir / "w.leq").c_str(), &st);
  EXPECT_EQ(st.st_size, 0);
  for (int i = 0; i < 10; ++i) stream.AppendRecord(record);
  ::stat((dir / "w.leq").c_str(), &st);
  // Only whole buffers go out before Flush, so the file may be shorter than Size() until then.
  EXPECT_GE(st.st_size, 4096);
  ASSERT_TRUE(stream.Flush());
  ::stat((dir / "w.leq").c_str(), &st);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), stream.Size());
  EXPECT_EQ(stream.Size(), 1u + 8 + 6 + 6 + 4 + 20 * 345);
  // Truncate empties the file, and later items start again at byte 0.
  ASSERT_TRUE(stream.Truncate());
  stream.AppendMarker(1);
  ASSERT_TRUE(stream.Close());
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ReadFileBytes(dir / "w.leq", bytes, error));
  EXPECT_EQ(bytes, Bytes({0x90, 1}));
}

TEST(LeqStreamFile, CopyToGoodBadAndItself) {
  ScratchDir dir;
  LeqStream stream;
  ASSERT_TRUE(stream.Open(dir / "w.leq"));
  stream.AppendMarker(2);
  ASSERT_TRUE(stream.Flush());
  std::string error;
  // The extra bytes go only to the copy; the working file keeps just the marker.
  ASSERT_TRUE(stream.CopyTo(dir / "job.leq", {0x85}, error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadFileBytes(dir / "job.leq", bytes, error));
  EXPECT_EQ(bytes, Bytes({0x90, 2, 0x85}));

  EXPECT_FALSE(stream.CopyTo(dir / "missing/job.leq", {0x85}, error));
  EXPECT_NE(error.find("missing/job.leq"), std::string::npos) << error;
  // Copying onto the working file itself is refused by name.
  EXPECT_FALSE(stream.CopyTo(dir / "w.leq", {0x85}, error));
  EXPECT_NE(error.find("working file itself"), std::string::npos) << error;
  // The stream goes on.
  stream.AppendMarker(3);
  ASSERT_TRUE(stream.Close());
  ASSERT_TRUE(ReadFileBytes(dir / "w.leq", bytes, error));
  EXPECT_EQ(bytes, Bytes({0x90, 2, 0x90, 3}));
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path()) != std::filesystem::directory_iterator(), true);
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.Path())) files += entry.is_regular_file();
  // Only w.leq and job.leq: the failed copies left nothing in the folder.
  EXPECT_EQ(files, 2);  // no temporary file left behind
}

TEST(LeqStreamFile, WriteFailureIsKept) {
  LeqStream stream;
  // Opening /dev/full succeeds, but every write to it fails, so the failure only shows at Flush.
  ASSERT_TRUE(stream.Open("/dev/full"));
  LevelRecord record;
  stream.AppendRecord(record);
  EXPECT_FALSE(stream.Flush());
  // The failure stays recorded on the stream, and its message names the path.
  EXPECT_TRUE(stream.Failed());
  EXPECT_NE(stream.Error().find("/dev/full"), std::string::npos);
}

// ---- settings.dat -----------------------------------------------------------

std::vector<uint8_t> SettingsV1() {
  // Version 1 layout: the version, six row numbers, strip quantity, octave mode, five Ln percents,
  // the input and seven calibration doubles.
  ByteWriter out;
  out.Int32(1);
  for (int v : {7, 14, 21, 41, 49, 57}) out.Int32(v);
  out.Int32(3);  // strip quantity
  out.Int32(1);  // octave mode
  for (int v : {90, 50, 30, 20, 5}) out.Int32(v);
  out.Int32(6);  // input
  for (int i = 0; i < 7; ++i) out.Double(40.0 + i);
  return out.Bytes();
}

TEST(SettingsFile, VersionOneTakesDefaultsForLaterFields) {
  const auto read = DecodeSettings(SettingsV1());
  EXPECT_EQ(read.version, 1);
  EXPECT_FALSE(read.shortFile);
  const LevmonSettings& s = read.settings;
  EXPECT_EQ(s.leqRows, (std::array<int32_t, 3>{7, 14, 21}));
  EXPECT_EQ(s.mainRows, (std::array<int32_t, 3>{41, 49, 57}));
  EXPECT_EQ(s.stripQuantity, 3);
  EXPECT_EQ(s.octaveMode, 1);
  EXPECT_EQ(s.lnPercent, (std::array<int32_t, 5>{90, 50, 30, 20, 5}));
  EXPECT_EQ(s.selectedInput, 6);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.calibrationDb[i], 40.0 + i);
  // Fields that version 1 lacks take the defaults: the eighth constant 42.8, the names, 80, 85 and
  // 5 dB, no popup keyboard and the default working file.
  EXPECT_EQ(s.calibrationDb[7], 42.8);
  EXPECT_EQ(s.jobName, "Untitled Job");
  EXPECT_EQ(s.areaName, "LEQ-24 Measurement");
  EXPECT_EQ(s.thresholdDb, 80);
  EXPECT_EQ(s.criterionDb, 85);
  EXPECT_EQ(s.exchangeRateDb, 5);
  EXPECT_EQ(s.popupKeyboard, 0);
  EXPECT_EQ(s.workingFile, DefaultWorkingFilePath());
}

TEST(SettingsFile, EachVersionReadsItsFields) {
  LevmonSettings full;
  full.calibrationDb = {1, 2, 3, 4, 5, 6, 7, 8};
  full.jobName = "Werk 3";
  full.areaName = "Halle";
  full.thresholdDb = 70;
  full.criterionDb = 90;
  full.exchangeRateDb = 3;
  full.popupKeyboard = 1;
  full.workingFile = "/data/levmon/work.leq";
  const auto v6 = EncodeSettings(full);
  EXPECT_EQ(DecodeSettings(v6).settings, full);
  // Older versions: the same fields up to what the version holds.
  for (int version = 1; version <= 5; ++version) {
    ByteWriter out;
    out.Int32(version);
    // Fourteen 32-bit values every version shares after the version word, copied straight from the
    // version 6 bytes.
    const size_t ints = 4 * (3 + 3 + 1 + 1 + 5 + 1);
    out.Bytes().insert(out.Bytes().end(), v6.begin() + 4, v6.begin() + 4 + ints);
    // Version 3 adds the eighth constant, 2 the names, 4 the three dose values and 5 the keyboard;
    // version 6 adds the working file, so every older version takes the default path.
    for (int i = 0; i < (version >= 3 ? 8 : 7); ++i) out.Double(full.calibrationDb[i]);
    if (version >= 2) {
      out.String(full.jobName);
      out.String(full.areaName);
    }
    if (version >= 4) {
      out.Int32(full.thresholdDb);
      out.Int32(full.criterionDb);
      out.Int32(full.exchangeRateDb);
    }
    if (version >= 5) out.Int32(full.popupKeyboard);
    const auto read = DecodeSettings(out.Bytes());
    EXPECT_FALSE(read.shortFile) << version;
    const LevmonSettings& s = read.settings;
    EXPECT_EQ(s.calibrationDb[7], version >= 3 ? 8.0 : 42.8) << version;
    EXPECT_EQ(s.jobName, version >= 2 ? "Werk 3" : "Untitled Job") << version;
    EXPECT_EQ(s.criterionDb, version >= 4 ? 90 : 85) << version;
    EXPECT_EQ(s.popupKeyboard, version >= 5 ? 1 : 0) << version;
    EXPECT_EQ(s.workingFile, DefaultWorkingFilePath()) << version;
  }
}

TEST(SettingsFile, ShortFilesTakeDefaultsForTheRest) {
  LevmonSettings full;
  full.jobName = "J";
  full.exchangeRateDb = 4;
  full.workingFile = "/w.leq";
  const auto bytes = EncodeSettings(full);
  // Where the exchange rate lies: the first byte that differs from the same
  // settings with another rate; its 32-bit value ends four bytes on.
  LevmonSettings other = full;
  other.exchangeRateDb = 3;
  const auto otherBytes = EncodeSettings(other);
  ASSERT_EQ(otherBytes.size(), bytes.size());
  const size_t rateAt = static_cast<size_t>(
      std::mismatch(bytes.begin(), bytes.end(), otherBytes.begin()).first - bytes.begin());
  ASSERT_LT(rateAt + 4, bytes.size());
  ASSERT_EQ(LevmonSettings{}.exchangeRateDb, 5);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const auto read = DecodeSettings(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_TRUE(read.shortFile) << cut;
    // Even a file cut to nothing yields a working file path, the default one.
    EXPECT_FALSE(read.settings.workingFile.empty()) << cut;
    // A file cut before the rate's last byte takes the default, 5 dB.
    EXPECT_EQ(read.settings.exchangeRateDb, cut >= rateAt + 4 ? 4 : 5) << cut;
  }
}

TEST(SettingsFile, NonsenseValuesFallBack) {
  LevmonSettings bad;
  bad.leqRows = {0, 64, 7};
  bad.stripQuantity = 6;
  bad.selectedInput = -1;
  bad.calibrationDb[2] = std::nan("");
  bad.exchangeRateDb = 6;
  bad.lnPercent[0] = 100;
  const auto read = DecodeSettings(EncodeSettings(bad));
  const LevmonSettings defaults;
  // Rows out of range come back as 1 and 9, an in-range 7 stays; strip quantity 6, input -1, a NaN
  // constant, a 6 dB rate and 100 percent are each replaced, and replaced lists what changed.
  EXPECT_EQ(read.settings.leqRows, (std::array<int32_t, 3>{1, 9, 7}));
  EXPECT_EQ(read.settings.stripQuantity, 0);
  EXPECT_EQ(read.settings.selectedInput, 0);
  EXPECT_EQ(read.settings.calibrationDb[2], 42.8);
  EXPECT_EQ(read.settings.exchangeRateDb, 5);
  EXPECT_EQ(read.settings.lnPercent[0], 99);
  EXPECT_FALSE(read.replaced.empty());
  // A version below 1 is not a settings file at all.
  ByteWriter zero;
  zero.Int32(0);
  zero.Int32(7);
  // The version word 0 makes the reader ignore what follows, so the rows keep their defaults.
  EXPECT_EQ(DecodeSettings(zero.Bytes()).settings.leqRows, defaults.leqRows);
}

TEST(SettingsFile, PathsAndWriting) {
  ScratchDir dir;
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(AppDataFolder(), dir / "Vorn Technologies/Levmon");
  // settings.dat lies one folder above the folder that holds the working file.
  EXPECT_EQ(SettingsFilePath(), dir / "Vorn Technologies/settings.dat");
  EXPECT_EQ(DefaultWorkingFilePath(), dir / "Vorn Technologies/Levmon/tempdata.leq");
  const auto missing = ReadSettings(SettingsFilePath());
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.settings.workingFile, DefaultWorkingFilePath());

  LevmonSettings s;
  s.jobName = "Nacht";
  std::string error;
  ASSERT_TRUE(WriteSettings(SettingsFilePath(), s, error)) << error;
  const auto read = ReadSettings(SettingsFilePath());
  EXPECT_TRUE(read.opened);
  EXPECT_EQ(read.version, 6);
  EXPECT_EQ(read.settings.jobName, "Nacht");
  EXPECT_EQ(read.settings.workingFile, DefaultWorkingFilePath());  // empty path stored
  // A path under /proc cannot be written, and the failure is reported in error.
  EXPECT_FALSE(WriteSettings("/proc/levmon/settings.dat", s, error));
  EXPECT_FALSE(error.empty());
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace apps::levmon

// The spectrum file: exact text, byte-for-byte round trips, the preferred
// curve's reference, and refusal of cut, damaged and foreign files.
#include "apps/rm61/files/spectrum_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "apps/rm61/files/text_format.h"

namespace apps::rm61 {
namespace {

// Every header field is set away from its default (A weighting, impulse response, power average, a
// non-zero SPL), so a round trip that loses one of them shows up. The result is deterministic, so
// repeated calls format to identical text.
Spectrum Sample() {
  Spectrum s;
  for (int b = 0; b < kBands; ++b) {
    // Levels from about 20 to 90 dB, with a few empty bands.
    s.amplitude[b] = b % 37 == 5 ? 0.0F : static_cast<float>(AmplitudeOfLevel(20.0 + (b * 7919 % 7000) / 100.0));
  }
  s.levelDb = 71.25F;
  s.weighting = SpectrumWeighting::A;
  s.detector = Detector::Impulse;
  s.averaging = Averaging::Power;
  s.dateText = "Sunday, 13 December 2026 10:11:12 File V4.1";
  return s;
}

// Splits on line feeds with getline. A final line feed adds no empty entry, so a file with 248
// line ends gives 248 lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The 242 distinct values seen prove that positions 0..241 name each band exactly once. The
// expectations trace four groups: positions 0..10 at 1/1 octave, 11..43 at 1/3, 44..109 at 1/6 and
// 110..241 at 1/12. That is 11 + 33 + 66 + 132 = 242. Positions outside the range map to -1.
TEST(SpectrumFileOrder, EveryBandOnceInGroupsFromLowToHigh) {
  std::set<int> seen;
  for (int i = 0; i < kSpectrumValues; ++i) {
    seen.insert(FileOrderBand(i));
    // Only neighbours with the same resolution must rise in frequency. At a group boundary the
    // frequency drops back, for example from 16000 Hz at position 10 to 12.40 Hz at position 11.
    if (i + 1 < kSpectrumValues && FileOrderResolution(i) == FileOrderResolution(i + 1)) {
      EXPECT_LT(BandCentreHz(FileOrderBand(i)), BandCentreHz(FileOrderBand(i + 1))) << i;
    }
  }
  EXPECT_EQ(seen.size(), 242u);
  EXPECT_EQ(FileOrderBand(-1), -1);
  EXPECT_EQ(FileOrderBand(242), -1);
  EXPECT_NEAR(BandCentreHz(FileOrderBand(0)), 15.625, 1e-9);
  EXPECT_NEAR(BandCentreHz(FileOrderBand(10)), 16000.0, 1e-9);
  EXPECT_NEAR(BandCentreHz(FileOrderBand(11)), 12.40, 0.005);
  EXPECT_NEAR(BandCentreHz(FileOrderBand(43)), 20158.74, 0.005);
  EXPECT_EQ(FileOrderResolution(44), Resolution::Sixth);
  EXPECT_EQ(FileOrderResolution(110), Resolution::Twelfth);
}

// Six header lines precede the 242 band lines. Numbers are right-aligned to width 6 with two
// decimals. 15.625 Hz is written 15.63, because a half rounds away from zero. An empty band is
// written -999.00. A non-preferred file carries a reference of 0.00 on the Average line.
TEST(SpectrumFile, WritesTheHeaderAndBandLinesExactly) {
  Spectrum s = Sample();
  s.amplitude[FileOrderBand(0)] = 0.0F;
  s.amplitude[FileOrderBand(10)] = static_cast<float>(AmplitudeOfLevel(45.5));
  const auto lines = Lines(FormatSpectrumFile(s, {.rating = RatingKind::NC, .ratingValue = 41}));
  ASSERT_EQ(lines.size(), 6u + 242u);
  EXPECT_EQ(lines[0], "VORN Spectrum File RM-61 RTA Software v1.59");
  EXPECT_EQ(lines[1], s.dateText);
  EXPECT_EQ(lines[2], "Samples:\t242");
  EXPECT_EQ(lines[3], "Rate:\t64000");
  EXPECT_EQ(lines[4], "SPL:  71.25, Weighting: A, Response: Impulse, Power Average, NC: 41");
  EXPECT_EQ(lines[5], "Average:\t  0.00");
  EXPECT_EQ(lines[6], "Hz:\t 15.63\tdB:\t-999.00");
  EXPECT_EQ(lines[16], "Hz:\t16000.00\tdB:\t 45.50");
  // The expected level is built with the same Fixed and LevelOfAmplitude the writer uses, so the
  // check does not depend on the float value Sample produced.
  EXPECT_EQ(lines[17], "Hz:\t 12.40\tdB:\t" + Fixed(LevelOfAmplitude(s.amplitude[FileOrderBand(11)]), 2, 6));

  s.weighting = SpectrumWeighting::Flat;
  s.detector = Detector::Fast;
  s.averaging = Averaging::Arithmetic;
  s.levelDb = 5.0F;
  // The SPL value is padded to width 6, so 5.00 gets two leading blanks. Arithmetic averaging is
  // written "Arith. Average", and a rating of -1 is printed as given.
  EXPECT_EQ(Lines(FormatSpectrumFile(s, {.rating = RatingKind::NR, .ratingValue = -1}))[4],
            "SPL:   5.00, Weighting: Flat, Response: Fast, Arith. Average, NR: -1");
  // With no averaging and no rating, the SPL line ends after the response, with no average or
  // rating fields.
  s.averaging = Averaging::None;
  EXPECT_EQ(Lines(FormatSpectrumFile(s, {}))[4], "SPL:   5.00, Weighting: Flat, Response: Fast");
}

TEST(SpectrumFile, NumbersIgnoreTheLocale) {
  // The window runs in the user's locale; the files keep a decimal point.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because the pointer setlocale returns may be overwritten by the next
  // setlocale call. The copy is needed to restore the locale afterwards.
  const std::string saved = old ? old : "C";
  // scripts/deps installs and generates the locale: without it the test
  // would prove nothing, so it fails.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no German locale here: run scripts/deps";
  // This proves the German locale really changes printf-style output. Without it, passing the
  // format and parse below would show nothing.
  char comma[8];
  std::snprintf(comma, sizeof comma, "%.1f", 1.5);
  EXPECT_STREQ(comma, "1,5") << "the locale writes a decimal comma";
  const std::string text = FormatSpectrumFile(Sample(), {});
  const SpectrumRead read = ParseSpectrumFile(text, false);
  // The locale is restored before any check, so later tests in the same process run in the saved
  // locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(text.find("SPL:  71.25,"), std::string::npos);
  EXPECT_TRUE(read.ok) << read.detail;
}

// The loops cover 3 averagings × 4 detectors = 12 combinations. The weighting varies with the
// detector so that C is exercised as well as A. Formatting the parsed spectrum must reproduce the
// text exactly, so the parse keeps everything the writer prints.
TEST(SpectrumFile, RoundTripsByteForByte) {
  for (Averaging averaging : {Averaging::None, Averaging::Arithmetic, Averaging::Power}) {
    for (Detector detector : {Detector::Fast, Detector::Slow, Detector::Impulse, Detector::Peak}) {
      Spectrum s = Sample();
      s.averaging = averaging;
      s.detector = detector;
      s.weighting = detector == Detector::Slow ? SpectrumWeighting::C : SpectrumWeighting::A;
      const std::string text = FormatSpectrumFile(s, {});
      const SpectrumRead read = ParseSpectrumFile(text, false);
      ASSERT_TRUE(read.ok) << read.message << " " << read.detail;
      EXPECT_EQ(read.spectrum.averaging, averaging);
      EXPECT_EQ(read.spectrum.detector, detector);
      EXPECT_EQ(read.spectrum.weighting, s.weighting);
      EXPECT_EQ(read.spectrum.levelDb, s.levelDb);
      EXPECT_EQ(read.spectrum.dateText, s.dateText);
      EXPECT_EQ(FormatSpectrumFile(read.spectrum, {}), text);
      for (int b = 0; b < kBands; ++b) {
        // Empty bands, written as -999.00, must come back as exactly zero, not as a tiny positive
        // amplitude.
        if (s.amplitude[b] == 0.0F) {
          EXPECT_EQ(read.spectrum.amplitude[b], 0.0F);
        } else {
          EXPECT_NEAR(read.spectrum.amplitude[b] / s.amplitude[b], 1.0, 0.0012) << b;  // 0.005 dB
        }
      }
    }
  }
}

// A preferred curve stores levels relative to its own centre and writes centre + level. With a
// centre of 70, -6 becomes 64.00, 4.5 becomes 74.50, and an empty band becomes 70 + (-999) =
// -929.00. The header's fifth line becomes "Prefer :" carrying the centre in place of the average.
TEST(SpectrumFile, PreferredCurveKeepsItsOwnScaleCentre) {
  Spectrum p;
  p.amplitude[FileOrderBand(20)] = static_cast<float>(AmplitudeOfLevel(-6.0));
  p.amplitude[FileOrderBand(30)] = static_cast<float>(AmplitudeOfLevel(4.5));
  const SpectrumFileOptions options{.preferred = true, .scaleCentreDb = 70.0};
  const std::string text = FormatSpectrumFile(p, options);
  const auto lines = Lines(text);
  EXPECT_EQ(lines[5], "Prefer :\t 70.00");
  EXPECT_EQ(lines[6 + 20], "Hz:\t" + Fixed(BandCentreHz(FileOrderBand(20)), 2, 6) + "\tdB:\t 64.00");
  EXPECT_EQ(lines[6 + 30].substr(lines[6 + 30].find("dB:")), "dB:\t 74.50");
  EXPECT_EQ(lines[6 + 21].substr(lines[6 + 21].find("dB:")), "dB:\t-929.00");

  // Into the preferred row the levels come back relative to the file's
  // centre, whatever the scale shows now.
  const SpectrumRead read = ParseSpectrumFile(text, true);
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_TRUE(read.preferredFile);
  EXPECT_EQ(read.referenceDb, 70.0);
  EXPECT_NEAR(LevelOfAmplitude(read.spectrum.amplitude[FileOrderBand(20)]), -6.0, 1e-4);
  EXPECT_NEAR(LevelOfAmplitude(read.spectrum.amplitude[FileOrderBand(30)]), 4.5, 1e-4);
  EXPECT_EQ(read.spectrum.amplitude[FileOrderBand(21)], 0.0F);
  EXPECT_EQ(FormatSpectrumFile(read.spectrum, options), text);

  // Into a scratch memory they are absolute, and a level equal to the
  // reference (a preferred value of 0 dB) is empty.
  std::string flat = text;
  // The pattern is 10 characters, so only band 20's level changes, from 64.00 to 70.00.
  const size_t at = flat.find("dB:\t 64.00");
  flat.replace(at, 10, "dB:\t 70.00");
  // A scratch read subtracts nothing. 74.50 stays an absolute 74.5 dB, while a level equal to the
  // reference, 70.00, is a relative 0 dB and reads as an empty band.
  const SpectrumRead scratch = ParseSpectrumFile(flat, false);
  ASSERT_TRUE(scratch.ok) << scratch.detail;
  EXPECT_EQ(scratch.spectrum.amplitude[FileOrderBand(20)], 0.0F);
  EXPECT_NEAR(LevelOfAmplitude(scratch.spectrum.amplitude[FileOrderBand(30)]), 74.5, 1e-4);
}

TEST(SpectrumFile, ReadsLongLinesCarriageReturnsAndOldInfiniteLevels) {
  Spectrum s = Sample();
  s.dateText = std::string(600, 'x') + " File V4.1";  // far beyond one 260-byte read
  std::string text = FormatSpectrumFile(s, {});
  // A file that went through a Windows editor, and an empty band as an old
  // writer printed it.
  std::string crlf;
  // Every line feed becomes a carriage return and line feed. The reader must strip the carriage
  // return, or the date line would not compare equal.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const size_t at = crlf.find("dB:", crlf.find("Hz:"));
  crlf.replace(at, crlf.find('\r', at) - at, "dB:\t-1.#INF");
  const SpectrumRead read = ParseSpectrumFile(crlf, false);
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_EQ(read.spectrum.dateText, s.dateText);
  EXPECT_EQ(read.spectrum.amplitude[FileOrderBand(0)], 0.0F);
  EXPECT_EQ(read.levelDb[0], kEmptyLevelDb);
  // A file without an SPL line is a flat, fast spectrum of level 0.
  std::string bare = text;
  // Erasing from "SPL:" up to "Average:" removes the whole SPL line, including its line feed, and
  // leaves the other lines intact.
  bare.erase(bare.find("SPL:"), bare.find("Average:") - bare.find("SPL:"));
  const SpectrumRead noLevel = ParseSpectrumFile(bare, false);
  ASSERT_TRUE(noLevel.ok) << noLevel.detail;
  EXPECT_FALSE(noLevel.hasLevelLine);
  EXPECT_EQ(noLevel.spectrum.levelDb, 0.0F);
  EXPECT_EQ(noLevel.spectrum.weighting, SpectrumWeighting::Flat);
}

// Every proper prefix is refused with a non-empty message, from the empty text up to the one that
// drops only the final line feed. The full text is accepted, which shows the refusals come from
// the cut.
TEST(SpectrumFile, RefusesEveryCut) {
  const std::string text = FormatSpectrumFile(Sample(), {});
  for (size_t n = 0; n < text.size(); ++n) {
    const SpectrumRead read = ParseSpectrumFile(std::string_view(text).substr(0, n), false);
    ASSERT_FALSE(read.ok) << "cut at " << n;
    ASSERT_FALSE(read.message.empty());
  }
  EXPECT_TRUE(ParseSpectrumFile(text, false).ok);
}

TEST(SpectrumFile, RefusesDamageWithTheRightMessage) {
  const std::string good = FormatSpectrumFile(Sample(), {});
  // Returns a copy of the good file with the first occurrence of from replaced. The EXPECT flags a
  // pattern the writer no longer produces.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string firstBand = good.substr(good.find("Hz:"), good.find('\n', good.find("Hz:")) - good.find("Hz:"));
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  // Only a wrong sample count, including a non-numeric one, and a wrong rate get their own
  // messages. Every other damage, even a finite but absurd level such as 1e9 or an over-long line,
  // is reported as not a spectrum file. Each refusal must also carry a non-empty detail.
  const Case cases[] = {
      {"empty", "", kNotSpectrumFile},
      {"foreign", "RIFF....WAVEfmt \n" + good.substr(good.find('\n') + 1), kNotSpectrumFile},
      {"241 samples", replaced("Samples:\t242", "Samples:\t241"), kBadSampleLength},
      {"no sample count", replaced("Samples:\t242", "Samples:\tmany"), kBadSampleLength},
      {"rate", replaced("Rate:\t64000", "Rate:\t48000"), kBadSampleRate},
      {"samples line missing", replaced("Samples:\t242\n", ""), kNotSpectrumFile},
      {"no reference line", replaced("Average:\t  0.00\n", ""), kNotSpectrumFile},
      {"reference not a number", replaced("Average:\t  0.00", "Average:\tzero"), kNotSpectrumFile},
      {"SPL not a number", replaced("SPL:  71.25", "SPL: loud"), kNotSpectrumFile},
      {"band without dB", replaced(firstBand, "Hz:\t 15.63\t-999.00"), kNotSpectrumFile},
      {"band level garbage", replaced(firstBand, "Hz:\t 15.63\tdB:\tabc"), kNotSpectrumFile},
      {"band level absurd", replaced(firstBand, "Hz:\t 15.63\tdB:\t1e9"), kNotSpectrumFile},
      {"band level nan", replaced(firstBand, "Hz:\t 15.63\tdB:\tnan"), kNotSpectrumFile},
      {"frequency garbage", replaced(firstBand, "Hz:\tlow\tdB:\t 10.00"), kNotSpectrumFile},
      {"text in place of a band", replaced(firstBand, "hello"), kNotSpectrumFile},
      {"line too long", replaced(firstBand, firstBand + std::string(5000, ' ')), kNotSpectrumFile},
      {"binary", std::string("\0\1\2\3\n\n\n", 7), kNotSpectrumFile},
  };
  for (const Case& c : cases) {
    const SpectrumRead read = ParseSpectrumFile(c.text, false);
    EXPECT_FALSE(read.ok) << c.what;
    EXPECT_EQ(read.message, c.message) << c.what << ": " << read.detail;
    EXPECT_FALSE(read.detail.empty()) << c.what;
  }
}

// Writing under a directory that does not exist yet succeeds, so WriteTextFile creates the missing
// "sub" directory. A path beneath a regular file is refused with kCannotCreateFile and a detail.
TEST(SpectrumFile, WritesAtomicallyAndSaysWhenItCannot) {
  char dir[] = "/tmp/rm61vsfXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/sub/Scratch1.vsf";
  const std::string text = FormatSpectrumFile(Sample(), {});
  const FileWrite written = WriteTextFile(path, text);
  ASSERT_TRUE(written.ok) << written.detail;
  const SpectrumRead read = ReadSpectrumFile(path, false);
  ASSERT_TRUE(read.ok) << read.detail;
  EXPECT_EQ(FormatSpectrumFile(read.spectrum, {}), text);

  const FileWrite refused = WriteTextFile(path + "/under-a-file.vsf", text);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, kCannotCreateFile);
  EXPECT_FALSE(refused.detail.empty());
  // A file that cannot be opened gets the same message as a damaged one.
  const SpectrumRead missing = ReadSpectrumFile(std::string(dir) + "/none.vsf", false);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, kNotSpectrumFile);
  std::remove(path.c_str());
  rmdir((std::string(dir) + "/sub").c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace apps::rm61

// The analyses' options layer: what each kind of option takes and refuses,
// the common options, --help and the one-file check, with the messages and
// exit statuses a user sees.
#include <gtest/gtest.h>
#include <getopt.h>

#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/command.h"

namespace {

int helpShown = 0;
void Usage(FILE* out) { helpShown += out == stdout ? 1 : 100; }

struct Parsed {
  std::optional<int> end;
  std::string err;
  int channel = 1;
  double offsetDb = 0.0;
  std::string plot, path;
  bool flag = false;
  int whole = 5;
  char choice = 'a';
  std::vector<std::string> files;
};

// Parses words as a command's argv[1..] with every kind of option declared.
Parsed ParseWords(std::vector<std::string> words) {
  words.insert(words.begin(), "analyze test");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  rm61ctl::AnalysisOptions options("rm61ctl analyze test", Usage);
  options.Channel(p.channel);
  options.Offset(p.offsetDb);
  options.Plot(p.plot);
  options.Flag("max", 'x', p.flag);
  options.Whole("count", 0, p.whole, 1, 9, "--count takes 1..9, not '%s'");
  options.Choice("kind", 'k', p.choice, {{"one", '1'}, {"two", '2'}}, "--kind is one or two");
  optind = 0;
  testing::internal::CaptureStderr();
  p.end = options.Parse(static_cast<int>(words.size()), argv.data());
  if (!p.end) p.end = options.OneFile(p.path);
  p.err = testing::internal::GetCapturedStderr();
  p.files = options.Files();
  return p;
}

TEST(AnalysisOptions, TakesEachKindOfOptionInAnyOrder) {
  const Parsed p = ParseWords({"--plot", "out.png", "-c", "2", "room.wav", "--offset=-3.5", "-x", "--count", "7",
                               "--kind", "two"});
  EXPECT_FALSE(p.end.has_value()) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.path, "room.wav");
  EXPECT_EQ(p.channel, 2);
  EXPECT_EQ(p.offsetDb, -3.5);
  EXPECT_EQ(p.plot, "out.png");
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.whole, 7);
  EXPECT_EQ(p.choice, '2');
}

TEST(AnalysisOptions, RefusesWithTheCommandsNameAndTheValueGiven) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;  // exactly, or the start of it for getopt's own words
    int usage;        // help printed: 0, to stdout 1, to stderr 100
  };
  const Case cases[] = {
      {{"a.wav", "--channel", "3"}, 2, "rm61ctl analyze test: --channel must be 1 or 2, not '3'\n", 0},
      {{"a.wav", "-c", "1x"}, 2, "rm61ctl analyze test: --channel must be 1 or 2, not '1x'\n", 0},
      {{"a.wav", "-o", "loud"}, 2, "rm61ctl analyze test: --offset must be a level in dB, not 'loud'\n", 0},
      {{"a.wav", "-o", "1e4"}, 2, "rm61ctl analyze test: --offset must be a level in dB, not '1e4'\n", 0},
      {{"a.wav", "--plot", ""}, 2, "rm61ctl analyze test: --plot needs a file name\n", 0},
      {{"a.wav", "--count", "2.5"}, 2, "rm61ctl analyze test: --count takes 1..9, not '2.5'\n", 0},
      {{"a.wav", "--count", "10"}, 2, "rm61ctl analyze test: --count takes 1..9, not '10'\n", 0},
      {{"a.wav", "-k", "three"}, 2, "rm61ctl analyze test: --kind is one or two\n", 0},
      {{"a.wav", "--bogus"}, 2, "", 100},
      {{"a.wav", "--channel"}, 2, "", 100},
      {{}, 2, "rm61ctl analyze test: a WAV file is needed\n", 100},
      {{"a.wav", "b.wav"}, 2, "rm61ctl analyze test: only one file, please\n", 100},
      {{"a.wav", "--bogus", "-h"}, 2, "", 100},
      {{"-h", "--bogus"}, 0, "", 1},
      {{"--help"}, 0, "", 1},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const auto& w : c.words) args += w + " ";
    SCOPED_TRACE(args);
    helpShown = 0;
    const Parsed p = ParseWords(c.words);
    ASSERT_TRUE(p.end.has_value());
    EXPECT_EQ(*p.end, c.status);
    if (c.err.empty()) {
      // getopt_long says what was wrong in its own words.
      if (c.usage == 100) {
        EXPECT_NE(p.err, "");
      } else {
        EXPECT_EQ(p.err, "");
      }
    } else {
      EXPECT_EQ(p.err, c.err);
    }
    EXPECT_EQ(helpShown, c.usage);
  }
}

TEST(AnalysisOptions, NumbersAreWholeTextsAndFinite) {
  double v = 0.0;
  long w = 0;
  EXPECT_TRUE(rm61ctl::ParseNumber("-3e1", v));
  EXPECT_EQ(v, -30.0);
  for (const char* bad : {"", " ", "12dB", "nan", "inf", "1e999", "0x"}) {
    EXPECT_FALSE(rm61ctl::ParseNumber(bad, v)) << bad;
  }
  EXPECT_TRUE(rm61ctl::ParseWhole("40", 0, 120, w));
  EXPECT_EQ(w, 40);
  EXPECT_FALSE(rm61ctl::ParseWhole("40.5", 0, 120, w));
  EXPECT_FALSE(rm61ctl::ParseWhole("121", 0, 120, w));
  EXPECT_EQ(rm61ctl::WithValue("--x is 1 or 2, not '%s'", "3"), "--x is 1 or 2, not '3'");
  EXPECT_EQ(rm61ctl::WithValue("--plot needs a file name", "3"), "--plot needs a file name");
}

}  // namespace

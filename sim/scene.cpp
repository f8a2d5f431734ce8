// Scene files of the virtual module and the fault timeline.
#include "sim/scene.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>

#include "measure/wavfile.h"
#include "sim/levels.h"
#include "sim/paths.h"
#include "sim/source.h"

namespace sim {

// Gives each fault kind the word a scene writes for it after "at". The two page-read kinds join
// "page-reads" and its argument with a hyphen. "?" is returned only for a value outside the
// enumeration.
const char* FaultName(SceneFault::Kind kind) {
  switch (kind) {
    case SceneFault::Kind::kUnplug: return "unplug";
    case SceneFault::Kind::kReplug: return "replug";
    case SceneFault::Kind::kStopAnswering: return "stop-answering";
    case SceneFault::Kind::kAnswer: return "answer";
    case SceneFault::Kind::kCounterJump: return "counter-jump";
    case SceneFault::Kind::kWrap: return "wrap";
    case SceneFault::Kind::kOverrun: return "overrun";
    case SceneFault::Kind::kFailPageReads: return "page-reads-fail";
    case SceneFault::Kind::kPassPageReads: return "page-reads-ok";
  }
  return "?";
}

// --- the scene's module and its timeline ------------------------------------

SceneModule::SceneModule(std::shared_ptr<Clock> clock, const VirtualModuleOptions& options,
                         std::vector<SceneFault> faults, std::string description,
                         InputCalibration calibration)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      module_(std::make_unique<VirtualModule>(*clock_, options)),
      faults_([&] {
        // A stable sort keeps faults with equal times in file order. So "unplug for 0 s" still
        // unplugs before it replugs, since ParseFault appends a fault's end right after its start.
        std::stable_sort(faults.begin(), faults.end(),
                         [](const SceneFault& a, const SceneFault& b) { return a.atNs < b.atNs; });
        return std::move(faults);
      }()),
      description_(std::move(description)),
      calibration_(calibration) {}

// Stop joins the fault thread, whose lambda captures this, so the thread never outlives the
// object. When no thread was started, Stop only sets stopping_.
SceneModule::~SceneModule() { Stop(); }

// Fault times count from startNs_, which is read here. Without ownThread, or with no faults, no
// thread runs, and the caller must call ApplyDueFaults for faults to happen. started_ is never
// cleared here, so a second Start, even after Stop, returns at once.
void SceneModule::Start(bool ownThread) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  stopping_ = false;
  startNs_ = clock_->NowNs();
  next_ = 0;
  if (ownThread && !faults_.empty()) thread_ = std::thread([this] { Run(); });
}

// Setting stopping_ under the lock ensures Run sees it on its next check. The notify wakes Run's
// wait so it need not sleep out its 10 ms slice. stopping_ also makes ApplyDueFaults hand out no
// more faults.
void SceneModule::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// next_ counts faults handed out, so a fault whose Apply is still running already counts.
int SceneModule::FaultsApplied() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(next_);
}

// Applies every fault whose time has come, in time order, and returns how many. Each pass holds
// the lock only to test and advance next_, so the thread and a polling caller never get the same
// fault.
int SceneModule::ApplyDueFaults() {
  int applied = 0;
  for (;;) {
    const SceneFault* fault = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_ || stopping_ || next_ >= faults_.size()) break;
      // A fault is due only once the time elapsed since Start reaches its atNs. For example, a
      // fault at 2e9 ns waits until NowNs has moved 2 s past startNs_.
      if (clock_->NowNs() - startNs_ < faults_[next_].atNs) break;
      // The pointer into faults_ is used after the lock is released. It stays valid as long as
      // faults_ is not resized.
      fault = &faults_[next_++];
    }
    // The module takes its own lock; none of ours is held meanwhile.
    Apply(*fault);
    ++applied;
  }
  return applied;
}

// Turns a fault into the VirtualModule call it stands for. count and running are read only by the
// kinds that use them.
void SceneModule::Apply(const SceneFault& fault) {
  VirtualModule& m = *module_;
  switch (fault.kind) {
    case SceneFault::Kind::kUnplug: m.Unplug(); break;
    case SceneFault::Kind::kReplug: m.Replug(fault.running); break;
    case SceneFault::Kind::kStopAnswering: m.SetAnswering(false); break;
    case SceneFault::Kind::kAnswer: m.SetAnswering(true); break;
    case SceneFault::Kind::kCounterJump: m.InjectCounterJump(fault.count); break;
    case SceneFault::Kind::kWrap: m.InjectBufferWrap(); break;
    case SceneFault::Kind::kOverrun: m.InjectFifoOverrun(fault.count); break;
    case SceneFault::Kind::kFailPageReads: m.SetFailPageReads(true); break;
    case SceneFault::Kind::kPassPageReads: m.SetFailPageReads(false); break;
  }
}

// Body of the fault thread: waits until the next fault is due, applies it through ApplyDueFaults,
// and ends once all faults are applied or Stop is called.
void SceneModule::Run() {
  // The clock may be a manual one that only tests move, so the thread looks
  // at it at least every 10 ms of real time rather than sleeping on it.
  constexpr int64_t kLookEveryNs = 10'000'000;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_ && next_ < faults_.size()) {
    // Nanoseconds left until the next fault, counted from startNs_. Zero or less means it is due
    // now.
    const int64_t untilNs = faults_[next_].atNs - (clock_->NowNs() - startNs_);
    if (untilNs > 0) {
      // wait_for releases mutex_ while waiting and returns after at most 10 ms, or sooner on
      // Stop's notify. For example, a fault 3 s away is looked at again 10 ms later, so a manual
      // clock moved ahead is noticed quickly.
      wake_.wait_for(lock, std::chrono::nanoseconds(std::min(untilNs, kLookEveryNs)));
      continue;
    }
    // ApplyDueFaults locks mutex_ itself, and std::mutex is not recursive, so the lock must be
    // dropped first.
    lock.unlock();
    ApplyDueFaults();
    lock.lock();
  }
}

// --- reading a scene ------------------------------------------------------------

namespace {

// The union of the five input-field bits listed in OpenSceneText: 0x0004 | 0x0010 | 0x0080 |
// 0x0100 | 0x0800 = 0x0994.
constexpr uint16_t kInputFieldMask = 0x0994;
// 1e7 s is about 115.7 days. At 1e9 ns per second, fault times stay far inside int64_t, even with
// a "for" duration added.
constexpr double kLongestS = 1e7;
// Levels far beyond full scale only clip; beyond this they are a typing error.
constexpr double kLargestRmsFullScale = 1e6;

// One term of a source line ("pink 70 dB", "sine 1000 Hz 1 V").
struct TermSpec {
  // kPath covers both loopback and stipa terms; their details live in pathSpec.
  enum class Kind { kSilence, kSine, kCalibrator, kMultiTone, kWhite, kPink, kWav, kPath };
  Kind kind = Kind::kSilence;
  std::vector<double> frequenciesHz;
  // hasLevel separates a level given in the file from the default Level, which BuildTerm ignores
  // unless the term is a calibrator.
  bool hasLevel = false;
  Level level;
  double phaseRad = 0.0;
  bool hasSeed = false;
  uint64_t seed = 0;
  std::string path;
  // The 1-based channel of a WAV file, accepted as 1..64.
  int channel = 1;
  bool hasGain = false;
  double gainDb = 0.0;
  std::shared_ptr<PathSpec> pathSpec;  // loopback paths and the STIPA signal (sim/paths.h)
  // The scene line the term came from. ParseSource sets it, and path sources use it as their
  // label.
  int line = 0;
};

struct SourceSpec {
  std::vector<TermSpec> terms;
  std::string text;  // as written, for the description
  int line = 0;
};

// Holds everything a scene file says, gathered before any source is built. This lets a source use
// a calibration or settle time given on a later line.
struct Scene {
  VirtualModuleOptions options;
  InputCalibration calibration;
  double settleS = 0.0;
  // Physical inputs: [kind][channel - 1], kind 0 microphone, 1 line.
  std::optional<SourceSpec> inputs[2][2];
  // Sources given by "input" lines, keyed by (field, channel). The map's order (field, then
  // channel) is also the order of the description.
  std::map<std::pair<uint16_t, int>, SourceSpec> routings;
  // Pages to preset: the page number (2..255) and its 32 bytes, left zero where the line gave
  // fewer.
  std::vector<std::pair<uint8_t, std::array<uint8_t, 32>>> pages;
  std::vector<SceneFault> faults;
};

// Splits a line into words; "quoted text" is one word, '#' outside quotes
// starts a comment, and a ':' ending a word is a word of its own.
bool Tokenise(const std::string& line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      // A quoted word runs to the next '"' and is kept whole with its quotes removed. It may hold
      // spaces, '#' and ':', and "" gives an empty word.
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        error = "a quoted name has no closing \"";
        return false;
      }
      words.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = i;
      // A bare word also ends at '#'. So "70dB#x" yields "70dB", and the next pass stops at the
      // '#'.
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
             line[end] != '#') {
        ++end;
      }
      std::string word = line.substr(i, end - i);
      // Only a trailing colon of a longer word is split off. "mic 1: pink" gives mic, 1, :, pink,
      // while in "mic 1 : pink" the ":" is already a word of its own.
      if (word.size() > 1 && word.back() == ':') {
        words.push_back(word.substr(0, word.size() - 1));
        words.push_back(":");
      } else {
        words.push_back(word);
      }
      i = end;
    }
  }
  return true;
}

// Reads words of one line in order and keeps the first error.
class Words {
 public:
  // Words is a cursor over the words after a line's key. Helpers report errors through Fail, which
  // keeps only the first message, so later checks chained with ok never hide the real cause.
  explicit Words(std::vector<std::string> words) : words_(std::move(words)) {}
  bool AtEnd() const { return pos_ >= words_.size(); }
  // Past the end Peek returns a static empty string, so callers can compare without testing AtEnd
  // first.
  const std::string& Peek() const {
    static const std::string kEmpty;
    return AtEnd() ? kEmpty : words_[pos_];
  }
  // Past the end, Next returns an empty word instead of failing. A unit check then reports the
  // unit as missing.
  std::string Next() { return AtEnd() ? std::string() : words_[pos_++]; }
  bool Accept(const std::string& word) {
    if (Peek() != word) return false;
    ++pos_;
    return true;
  }
  // Always returns false, so callers can write return w.Fail(...) or ok = w.Fail(...).
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  const std::string& Error() const { return error_; }

  // A number, optionally with its unit stuck to it ("70dB"): the unit part
  // is left as the next word.
  bool Number(double& value, const std::string& what) {
    if (AtEnd()) return Fail("missing " + what);
    const std::string& word = words_[pos_];
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod reads the longest numeric prefix. "inf" and "nan" parse but are refused as not
    // finite. Any suffix must start with a letter, so "70dB" passes while "70/3" fails.
    value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value) ||
        (*end != '\0' && !std::isalpha(static_cast<unsigned char>(*end)))) {
      return Fail("\"" + word + "\" is no number (" + what + ")");
    }
    if (*end == '\0') {
      ++pos_;
    } else {
      // A unit stuck to the number replaces the word in place, without advancing the cursor. For
      // example, "12.5mV/Pa" yields 12.5 and leaves "mV/Pa" for the caller's Next.
      words_[pos_] = std::string(end);
    }
    return true;
  }

  bool Integer(long long& value, long long low, long long high, const std::string& what) {
    if (AtEnd()) return Fail("missing " + what);
    // Unlike Number, Integer consumes the whole word and leaves no unit behind.
    const std::string word = Next();
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    // Only a "0x" prefix selects base 16, so "0x0994" is 2452. Otherwise the base is 10, so "010"
    // is ten.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    value = std::strtoll(begin, &end, hex ? 16 : 10);
    if (end == begin || *end != '\0' || errno == ERANGE) {
      return Fail("\"" + word + "\" is no whole number (" + what + ")");
    }
    // The range is checked after parsing, so the message can quote the word as written.
    if (value < low || value > high) {
      return Fail(what + " must lie between " + std::to_string(low) + " and " +
                  std::to_string(high) + ", not " + word);
    }
    return true;
  }

  // A time: number with "s" or "ms".
  bool Seconds(double& seconds, const std::string& what) {
    if (!Number(seconds, what)) return false;
    const std::string unit = Next();
    if (unit == "s") {
    } else if (unit == "ms") {
      // "250 ms" and "250ms" both give 0.25 s.
      seconds /= 1000.0;
    } else {
      return Fail(what + " needs a unit, s or ms" + (unit.empty() ? "" : ", not \"" + unit + "\""));
    }
    if (seconds < 0) return Fail(what + " must not be negative");
    if (seconds > kLongestS) return Fail(what + " must be at most 10000000 s (116 days)");
    return true;
  }

  bool Frequency(double& hz, const std::string& what) {
    if (!Number(hz, what)) return false;
    return FrequencyUnit(hz, what);
  }
  // A kHz unit is scaled by 1000 before the range check. So "31.9 kHz" passes as 31900 Hz, while
  // "32 kHz" fails.
  bool FrequencyUnit(double& hz, const std::string& what) {
    const std::string unit = Next();
    if (unit == "kHz") {
      hz *= 1000.0;
    } else if (unit != "Hz") {
      return Fail(what + " needs a unit, Hz or kHz" + (unit.empty() ? "" : ", not \"" + unit + "\""));
    }
    return CheckFrequency(hz);
  }
  bool CheckFrequency(double hz) {
    // Both bounds are open: 0 Hz and 32000 Hz are refused.
    if (hz <= 0.0 || hz >= 32000.0) {
      return Fail("a frequency must lie above 0 and below 32000 Hz (half the frame rate)");
    }
    return true;
  }

  bool LevelValue(Level& level, const std::string& what) {
    double value = 0;
    if (!Number(value, what)) return false;
    const std::string unit = Next();
    double scale = 1.0;
    // ParseLevelUnit sets level.unit and a scale factor; the stored value is the number times that
    // factor.
    if (!ParseLevelUnit(unit, level.unit, scale)) {
      return Fail(what + " needs a unit: dB (SPL), Pa, V, mV, dBV, dBu or dBFS" +
                  (unit.empty() ? "" : ", not \"" + unit + "\""));
    }
    level.value = value * scale;
    // Only the linear units V and Pa refuse negatives. A negative logarithmic level such as -20
    // dBFS stays valid.
    if ((level.unit == LevelUnit::kVolt || level.unit == LevelUnit::kPa) && level.value < 0) {
      return Fail(what + " must not be negative");
    }
    return true;
  }

 private:
  std::vector<std::string> words_;
  size_t pos_ = 0;
  std::string error_;
};

// Tells whether an optional number follows: a word starting with a digit, '-', '.' or '+', but not
// the lone "+" that joins terms.
bool IsLevelNext(const Words& w) {
  const std::string& word = w.Peek();
  return !word.empty() && word != "+" && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-' ||
                           word[0] == '.' || word[0] == '+');
}

// Parses one term, from its name up to the next "+" or the end of the line, into term. On false
// the reason is in w.Error().
bool ParseTerm(Words& w, TermSpec& term) {
  const std::string name = w.Next();
  if (name == "silence") {
    term.kind = TermSpec::Kind::kSilence;
    return true;
  }
  if (name == "sine") {
    term.kind = TermSpec::Kind::kSine;
    double hz = 0;
    if (!w.Frequency(hz, "the sine's frequency")) return false;
    term.frequenciesHz = {hz};
    if (!w.LevelValue(term.level, "the sine's level (RMS)")) return false;
    term.hasLevel = true;
    if (w.Accept("phase")) {
      double degrees = 0;
      if (!w.Number(degrees, "the phase")) return false;
      // The phase is stored in radians: "phase 90 deg" gives pi/2.
      if (w.Next() != "deg") return w.Fail("the phase needs its unit, deg");
      term.phaseRad = degrees * std::numbers::pi / 180.0;
    }
    return true;
  }
  if (name == "calibrator") {
    term.kind = TermSpec::Kind::kCalibrator;
    term.frequenciesHz = {1000.0};
    // Both parts are optional and read in order, so the first number is always taken as the level.
    // "calibrator 94 dB 250 Hz" sets both; a frequency alone cannot be given.
    if (IsLevelNext(w)) {
      if (!w.LevelValue(term.level, "the calibrator's level")) return false;
      term.hasLevel = true;
    }
    if (IsLevelNext(w)) {
      double hz = 0;
      if (!w.Frequency(hz, "the calibrator's frequency")) return false;
      term.frequenciesHz = {hz};
    }
    return true;
  }
  if (name == "multitone") {
    term.kind = TermSpec::Kind::kMultiTone;
    // Reads bare numbers until one is followed by Hz or kHz; that one unit applies to every tone.
    for (;;) {
      double hz = 0;
      if (!w.Number(hz, "the frequencies of the tones")) return false;
      if (w.Peek() == "Hz" || w.Peek() == "kHz") {
        const bool kilo = w.Peek() == "kHz";
        if (!w.FrequencyUnit(hz, "the tones' frequencies")) return false;
        term.frequenciesHz.push_back(hz);
        if (kilo) {
          // FrequencyUnit has already scaled the last tone, so only the earlier ones are
          // multiplied here. "multitone 1 2 4 kHz" gives 1000, 2000 and 4000 Hz.
          for (size_t i = 0; i + 1 < term.frequenciesHz.size(); ++i) term.frequenciesHz[i] *= 1000.0;
        }
        break;
      }
      term.frequenciesHz.push_back(hz);
      if (term.frequenciesHz.size() > 64) return w.Fail("a multitone takes at most 64 tones");
      // Running out of words without a unit fails here with a clearer message than Number would
      // give on the next pass.
      if (w.AtEnd()) return w.Fail("the tones' frequencies need a unit, Hz or kHz");
    }
    // The earlier tones were stored unchecked, so each is range-checked once the shared unit is
    // known.
    for (double hz : term.frequenciesHz) {
      if (!w.CheckFrequency(hz)) return false;
    }
    if (!w.LevelValue(term.level, "the level of each tone (RMS)")) return false;
    term.hasLevel = true;
    // The optional word "each" may follow the level; either way the level applies to each tone.
    w.Accept("each");
    return true;
  }
  if (name == "white" || name == "pink") {
    term.kind = name == "white" ? TermSpec::Kind::kWhite : TermSpec::Kind::kPink;
    if (!w.LevelValue(term.level, "the noise level (RMS)")) return false;
    term.hasLevel = true;
    if (w.Accept("seed")) {
      long long seed = 0;
      // The seed is read as a non-negative long long and stored as uint64_t. Without "seed",
      // BuildTerm uses the seed derived from the term's position.
      if (!w.Integer(seed, 0, std::numeric_limits<long long>::max(), "the seed")) return false;
      term.hasSeed = true;
      term.seed = static_cast<uint64_t>(seed);
    }
    return true;
  }
  if (name == "wav") {
    term.kind = TermSpec::Kind::kWav;
    if (w.AtEnd() || w.Peek() == "+") return w.Fail("wav needs a file name");
    term.path = w.Next();
    // channel, gain and level may come in any order; a repeated option overwrites the earlier
    // value.
    for (;;) {
      if (w.Accept("channel")) {
        long long channel = 0;
        if (!w.Integer(channel, 1, 64, "the WAV channel")) return false;
        term.channel = static_cast<int>(channel);
      } else if (w.Accept("gain")) {
        if (!w.Number(term.gainDb, "the gain")) return false;
        if (w.Next() != "dB") return w.Fail("the gain needs its unit, dB");
        term.hasGain = true;
      } else if (w.Accept("level")) {
        if (!w.LevelValue(term.level, "the file's level (RMS)")) return false;
        term.hasLevel = true;
      } else {
        break;
      }
    }
    // A level derives the gain from the file's own RMS, so it cannot be combined with an explicit
    // gain.
    if (term.hasGain && term.hasLevel) return w.Fail("a wav source takes a gain or a level, not both");
    return true;
  }
  if (name == "loopback" || name == "stipa") {
    term.kind = TermSpec::Kind::kPath;
    std::vector<std::string> words;
    while (!w.AtEnd() && w.Peek() != "+") words.push_back(w.Next());
    std::string why;
    term.pathSpec = ParsePath(name, words, why);
    return term.pathSpec ? true : w.Fail(why);
  }
  // An empty name means Next ran past the end, as in "mic 1:" with nothing after it.
  if (name.empty()) return w.Fail("missing source after ':'");
  return w.Fail("unknown source \"" + name +
                "\" (silence, sine, calibrator, multitone, white, pink, wav, stipa or loopback)");
}

// Reads terms joined by "+" until the words run out, stamping each with spec.line. The caller must
// set spec.line before calling. For example, "pink 70 dB + sine 1 kHz 1 V" gives two terms.
bool ParseSource(Words& w, SourceSpec& spec) {
  for (;;) {
    TermSpec term;
    if (!ParseTerm(w, term)) return false;
    term.line = spec.line;
    spec.terms.push_back(std::move(term));
    if (w.AtEnd()) return true;
    // The loop returns true only at the end of the words, so callers need no check for trailing
    // words.
    if (!w.Accept("+")) return w.Fail("unexpected \"" + w.Peek() + "\" after the source");
  }
}

// What the rest of a source line says, for the description.
std::string Rest(const std::string& line) {
  std::string text = line.substr(line.find(':') + 1);
  const size_t hash = text.find('#');
  // The '#' comment is cut only when the text holds no quote, since a '#' may sit inside a quoted
  // file name. For example, "mic 1: pink 70 dB  # hum" gives "pink 70 dB".
  if (hash != std::string::npos && text.find('"') == std::string::npos) text.resize(hash);
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

bool ParseFault(Words& w, double atS, int line, std::vector<SceneFault>& faults) {
  SceneFault fault;
  // Fault times are rounded to whole nanoseconds: 1.5 s gives 1500000000.
  fault.atNs = static_cast<int64_t>(std::llround(atS * 1e9));
  fault.line = line;
  const std::string name = w.Next();
  // Faults that may last a while: "unplug for 2 s" replugs after 2 s.
  auto until = [&](SceneFault::Kind endKind) {
    faults.push_back(fault);
    if (w.Accept("for")) {
      double forS = 0;
      if (!w.Seconds(forS, "the duration")) return false;
      SceneFault end = fault;
      end.kind = endKind;
      // For example, "at 10 s: unplug for 2 s" gives unplug at 10e9 ns and replug at 12e9 ns.
      end.atNs = fault.atNs + static_cast<int64_t>(std::llround(forS * 1e9));
      faults.push_back(end);
    }
    return true;
  };
  bool ok = true;
  if (name == "unplug") {
    fault.kind = SceneFault::Kind::kUnplug;
    ok = until(SceneFault::Kind::kReplug);
  } else if (name == "replug") {
    fault.kind = SceneFault::Kind::kReplug;
    // "replug running" sets running. A replug made by "unplug for" instead carries the unplug's
    // running value, which ParseFault never sets.
    fault.running = w.Accept("running");
    faults.push_back(fault);
  } else if (name == "stop-answering") {
    fault.kind = SceneFault::Kind::kStopAnswering;
    ok = until(SceneFault::Kind::kAnswer);
  } else if (name == "answer") {
    fault.kind = SceneFault::Kind::kAnswer;
    faults.push_back(fault);
  } else if (name == "counter-jump") {
    fault.kind = SceneFault::Kind::kCounterJump;
    long long records = 0;
    if (!w.Integer(records, 1, 1023, "the counter jump (records)")) return false;
    fault.count = static_cast<int>(records);
    faults.push_back(fault);
  } else if (name == "wrap") {
    fault.kind = SceneFault::Kind::kWrap;
    faults.push_back(fault);
  } else if (name == "overrun") {
    fault.kind = SceneFault::Kind::kOverrun;
    // Without a count, an overrun loses 1024 records.
    fault.count = 1024;
    if (!w.AtEnd()) {
      long long records = 0;
      if (!w.Integer(records, 1, 1 << 24, "the records lost")) return false;
      fault.count = static_cast<int>(records);
    }
    faults.push_back(fault);
  } else if (name == "page-reads") {
    const std::string how = w.Next();
    if (how == "fail") {
      fault.kind = SceneFault::Kind::kFailPageReads;
      ok = until(SceneFault::Kind::kPassPageReads);
    } else if (how == "ok") {
      fault.kind = SceneFault::Kind::kPassPageReads;
      faults.push_back(fault);
    } else {
      return w.Fail("page-reads takes fail or ok");
    }
  } else {
    return w.Fail("unknown fault \"" + name +
                  "\" (unplug, replug, stop-answering, answer, counter-jump, wrap, overrun or "
                  "page-reads)");
  }
  if (!ok) return false;
  // Words left after a complete fault are refused, as in "at 1 s: wrap 3".
  if (!w.AtEnd()) return w.Fail("unexpected \"" + w.Peek() + "\" after the fault");
  return true;
}

// Parses "page N floats ..." or "page N bytes ...". The page always stores 32 bytes, with the
// unwritten tail left zero.
bool ParsePage(Words& w, Scene& scene) {
  long long page = 0;
  if (!w.Integer(page, 2, 255, "the page number")) return false;
  std::array<uint8_t, 32> bytes{};
  const std::string form = w.Next();
  if (form == "floats") {
    size_t n = 0;
    while (!w.AtEnd()) {
      if (n == 8) return w.Fail("a page holds at most 8 floats");
      double value = 0;
      if (!w.Number(value, "a float")) return false;
      const float f = static_cast<float>(value);
      uint32_t u = 0;
      std::memcpy(&u, &f, 4);
      // Each float is stored little-endian whatever the host's byte order, because the bytes come
      // from shifting its bit pattern. For example, 1.0 (0x3F800000) gives 00 00 80 3F.
      for (int b = 0; b < 4; ++b) bytes[4 * n + b] = static_cast<uint8_t>(u >> (8 * b));
      ++n;
    }
    if (n == 0) return w.Fail("page floats needs at least one value");
  } else if (form == "bytes") {
    size_t n = 0;
    while (!w.AtEnd()) {
      if (n == 32) return w.Fail("a page holds at most 32 bytes");
      const std::string word = w.Next();
      char* end = nullptr;
      // Each byte is its own word in hexadecimal, with or without "0x": "FF" and "0xff" both give
      // 255. Negative values and values above 255 fail.
      const long value = std::strtol(word.c_str(), &end, 16);
      if (word.empty() || *end != '\0' || value < 0 || value > 255) {
        return w.Fail("\"" + word + "\" is no byte in hexadecimal (00..FF)");
      }
      bytes[n++] = static_cast<uint8_t>(value);
    }
    if (n == 0) return w.Fail("page bytes needs at least one value");
  } else {
    return w.Fail("page takes floats or bytes after its number");
  }
  scene.pages.emplace_back(static_cast<uint8_t>(page), bytes);
  return true;
}

// The fill level in bytes at which the service reads a block from the FIFO.
constexpr long long kSmallestFifoBytes = 8400;
// Samples (frames times channels) of the largest WAV file a source takes:
// 128 MiB as floats, about 8.7 minutes of one channel.
constexpr int64_t kLargestWavSourceSamples = int64_t{1} << 25;

// Relative names are resolved against the scene's folder, so "noise.wav" in folder "scenes" gives
// "scenes/noise.wav". Empty names, absolute names and an empty folder pass through unchanged.
std::string JoinPath(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

// Builds the source of one term for an input of the given kind.
std::shared_ptr<Source> BuildTerm(const TermSpec& term, InputKind kind,
                                  const InputCalibration& calibration, uint64_t seed,
                                  const std::string& folder, std::string& error) {
  // rms stays 0 for terms without a level, such as silence or a wav source with only a gain.
  double rms = 0.0;
  Level level = term.level;
  if (term.kind == TermSpec::Kind::kCalibrator && !term.hasLevel) {
    if (kind != InputKind::kMicrophone) {
      error = "a calibrator on a line input needs its level (for example calibrator 1 V)";
      return nullptr;
    }
    // A calibrator without a level defaults to 94 dB SPL, which only a microphone input accepts.
    level = {94.0, LevelUnit::kDbSpl};
  }
  // Converts the level into an RMS in full-scale units for this input kind and calibration.
  if (term.hasLevel || term.kind == TermSpec::Kind::kCalibrator) {
    rms = RmsFullScale(level, kind, calibration);
    if (rms > kLargestRmsFullScale || !std::isfinite(rms)) {
      error = "the level is far beyond anything the module takes (it clips at full scale)";
      return nullptr;
    }
    // A negative RMS is treated as a unit this input kind does not take, such as V on a microphone
    // input.
    if (rms < 0) {
      error = std::string(LevelUnitName(level.unit)) + " is no level for a " +
              (kind == InputKind::kMicrophone
                   ? "microphone input; it takes dB (SPL), Pa or dBFS"
                   : "line input; it takes V, mV, dBV, dBu or dBFS");
      return nullptr;
    }
  }
  // An explicit seed wins; otherwise the term uses the seed BuildSource derived for it.
  const uint64_t noiseSeed = term.hasSeed ? term.seed : seed;
  switch (term.kind) {
    case TermSpec::Kind::kPath:
      return BuildPath(*term.pathSpec, kind, calibration, seed, SharedLoopback(),
                       "line " + std::to_string(term.line), error);
    case TermSpec::Kind::kSilence: return std::make_shared<SilenceSource>();
    case TermSpec::Kind::kSine:
    case TermSpec::Kind::kCalibrator:
      // Sine sources take a peak amplitude, here the RMS times sqrt 2. For example, 0.5 full scale
      // RMS gives a peak of about 0.707.
      return std::make_shared<SineSource>(term.frequenciesHz[0], rms * std::numbers::sqrt2,
                                          term.phaseRad);
    case TermSpec::Kind::kMultiTone:
      // Every tone gets this same peak, so the level is per tone.
      return std::make_shared<MultiToneSource>(term.frequenciesHz, rms * std::numbers::sqrt2);
    case TermSpec::Kind::kWhite: return std::make_shared<WhiteNoiseSource>(rms, noiseSeed);
    case TermSpec::Kind::kPink: return std::make_shared<PinkNoiseSource>(rms, noiseSeed);
    case TermSpec::Kind::kWav: {
      // A WAV source plays from memory: a file beyond the stated size is
      // refused here rather than ending in a failed allocation.
      const std::string path = JoinPath(folder, term.path);
      measure::WavReader probe;
      // If the file cannot be opened, this check is skipped and ReadWavChannel reports the
      // failure. The limit is in samples, so two channels allow 2^25 / 2 = 16777216 frames.
      if (probe.Open(path) &&
          probe.Info().frames > kLargestWavSourceSamples / std::max(1, probe.Info().channels)) {
        error = "WAV file " + term.path + " is too long for a scene source: " +
                std::to_string(probe.Info().frames) + " frames of " + std::to_string(probe.Info().channels) +
                " channel(s); a source holds at most " + std::to_string(kLargestWavSourceSamples) +
                " samples (" + std::to_string(kLargestWavSourceSamples / Source::kFrameRateHz / 60) +
                " minutes of one channel)";
        return nullptr;
      }
      probe.Close();
      std::vector<float> samples;
      if (!ReadWavChannel(path, term.channel, samples, error)) return nullptr;
      // This first LoopSource, at gain 1, serves only to measure the file's RMS when a level is
      // given.
      auto loop = std::make_shared<LoopSource>(samples, 1.0);
      // Without a level the gain is 10^(dB/20): no gain word gives 1, and "gain -6 dB" gives about
      // 0.501.
      double gain = std::pow(10.0, term.gainDb / 20.0);
      if (term.hasLevel) {
        const double fileRms = loop->Rms();
        if (fileRms <= 0.0) {
          error = "WAV file " + term.path + " is silent, so it cannot be set to a level";
          return nullptr;
        }
        // With a level, the gain scales the file's RMS to the target. A file at 0.1 RMS set to
        // 0.05 gets gain 0.5.
        gain = rms / fileRms;
      }
      return std::make_shared<LoopSource>(std::move(samples), gain);
    }
  }
  return nullptr;
}

// Builds one input's source: each term with its own seed, summed when there are several, then
// delayed by the scene's settle time.
std::shared_ptr<Source> BuildSource(const SourceSpec& spec, InputKind kind, const Scene& scene,
                                    uint64_t seed, const std::string& folder, std::string& error) {
  std::vector<std::shared_ptr<Source>> parts;
  for (size_t i = 0; i < spec.terms.size(); ++i) {
    // Term i gets seed * 64 + i, where physical inputs use seeds 1..4 and routings 17 and up. With
    // fewer than 64 terms per line, no two terms share a seed. For example, mic 2's second term
    // gets 2 * 64 + 1 = 129.
    auto part = BuildTerm(spec.terms[i], kind, scene.calibration, seed * 64 + i, folder, error);
    if (!part) return nullptr;
    parts.push_back(std::move(part));
  }
  std::shared_ptr<Source> source =
      parts.size() == 1 ? parts[0] : std::make_shared<SumSource>(std::move(parts));
  if (scene.settleS > 0) {
    // settleS is converted to frames at Source::kFrameRateHz and rounded. Every input and routing
    // source is wrapped the same way.
    source = std::make_shared<SettleSource>(
        source, static_cast<int64_t>(std::llround(scene.settleS * Source::kFrameRateHz)));
  }
  return source;
}

// Formats one number with a printf format into a buffer of 64 characters, cutting anything longer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// The scene used when OpenScene is given an empty path.
const char* const kDefaultSceneText = R"(# The default scene: a demo of what the module hears without hardware.
# Pink noise of 70 dB SPL (20 Hz - 20 kHz) on both microphone inputs,
# independent on the two channels, and a 1 kHz tone of 1 V on both line
# inputs. The inputs settle for 2 s after the module starts sampling.
# No faults.
mic both: pink 70 dB
line both: sine 1000 Hz 1 V
settle 2 s
)";

// Parses the text line by line into a Scene, builds every source, and only then creates the
// module, so any error leaves no module behind. Errors read "name:line: message".
std::unique_ptr<SceneModule> OpenSceneText(const std::string& text, const std::string& name,
                                           std::string& error, VirtualModuleOptions base,
                                           std::shared_ptr<Clock> clock,
                                           const std::string& folder) {
  Scene scene;
  scene.options = std::move(base);
  // Settings other than page, at, mic, line and input may appear only once. seen keeps each one's
  // first line for the duplicate message.
  std::map<std::string, int> seen;  // settings given once, and their line
  // The scene line of each physical input, indexed [kind][channel - 1]; 0 means not yet given.
  int inputLine[2][2] = {};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](int at, const std::string& what) {
    error = name + ":" + std::to_string(at) + ": " + what;
    return nullptr;
  };
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> words;
    std::string why;
    if (!Tokenise(line, words, why)) return fail(number, why);
    if (words.empty()) continue;
    const std::string key = words[0];
    // The key is not passed in, so each parser sees only the words after it.
    Words w(std::vector<std::string>(words.begin() + 1, words.end()));
    const bool once = key != "page" && key != "at" && key != "mic" && key != "line" && key != "input";
    if (once) {
      auto [it, fresh] = seen.emplace(key, number);
      if (!fresh) {
        return fail(number, key + " is given twice (first on line " + std::to_string(it->second) + ")");
      }
    }
    bool ok = true;
    if (key == "serial") {
      const std::string serial = w.Next();
      // A serial takes 1 to 14 characters; quoting it lets it hold spaces.
      if (serial.empty() || serial.size() > 14) ok = w.Fail("serial takes 1 to 14 characters");
      scene.options.serial = serial;
    } else if (key == "versions") {
      // Takes exactly five numbers, each a signed 16-bit value; the loop stops at the first bad
      // one.
      for (int i = 0; ok && i < 5; ++i) {
        long long v = 0;
        ok = w.Integer(v, -32768, 32767, "a version number");
        scene.options.versions[i] = static_cast<int16_t>(v);
      }
    } else if (key == "firmware") {
      const std::string how = w.Next();
      if (how == "bare") {
        scene.options.firmwareRunning = false;
      } else if (how == "running") {
        scene.options.firmwareRunning = true;
        // "firmware running unconfigured" leaves fpgaConfigured false, while plain "running" sets
        // it true.
        scene.options.fpgaConfigured = !w.Accept("unconfigured");
      } else {
        ok = w.Fail("firmware takes bare or running");
      }
    } else if (key == "fifo") {
      long long bytes = 0;
      // Smaller than the fill level the service reads a block at, the FIFO
      // would never deliver one and the module would never count as present.
      ok = w.Integer(bytes, 1, 1 << 24, "the FIFO size in bytes");
      if (ok && bytes < kSmallestFifoBytes) {
        ok = w.Fail("the FIFO must hold at least " + std::to_string(kSmallestFifoBytes) +
                    " bytes, the fill level at which the service reads a block; a smaller one never delivers");
      }
      // The size must be whole 8-byte records: 8400 passes (1050 records), while 8404 fails.
      if (ok && bytes % 8 != 0) ok = w.Fail("the FIFO size must be a multiple of 8 bytes (one record)");
      scene.options.fifoCapacityBytes = static_cast<size_t>(bytes);
    } else if (key == "reenumeration") {
      double seconds = 0;
      ok = w.Seconds(seconds, "the re-enumeration time");
      if (ok && seconds > 60) ok = w.Fail("the re-enumeration time must be at most 60 s");
      // Stored in whole milliseconds: 1.5 s gives 1500.
      scene.options.reenumerationDelayMs = static_cast<int>(std::llround(seconds * 1000.0));
    } else if (key == "pages") {
      if (w.AtEnd()) ok = w.Fail("pages needs a file name");
      scene.options.pageFile = JoinPath(folder, w.Next());
    } else if (key == "page") {
      ok = ParsePage(w, scene);
    } else if (key == "sensitivity") {
      double value = 0;
      ok = w.Number(value, "the microphone sensitivity");
      const std::string unit = w.Next();
      // "12.5 mV/Pa" and "12.5mV/Pa" are both stored as 0.0125 V/Pa.
      if (ok && unit == "mV/Pa") {
        value /= 1000.0;
      } else if (ok && unit != "V/Pa") {
        ok = w.Fail("the sensitivity needs a unit, mV/Pa or V/Pa");
      }
      if (ok && value <= 0) ok = w.Fail("the sensitivity must be above 0");
      scene.calibration.micVoltsPerPa = value;
    } else if (key == "full-scale") {
      double volts = 0;
      ok = w.Number(volts, "the full scale (peak volts at 0 dB gain)");
      if (ok && w.Next() != "V") ok = w.Fail("the full scale needs its unit, V (peak)");
      if (ok && volts <= 0) ok = w.Fail("the full scale must be above 0 V");
      scene.calibration.fullScaleVolts = volts;
    } else if (key == "settle") {
      // settle may appear anywhere in the file. Sources are built after the whole file is read, so
      // it applies to all of them.
      ok = w.Seconds(scene.settleS, "the settling time");

    } else if (key == "mic" || key == "line") {
      // "both" stores the same spec for channels 1 and 2. Each channel is built separately later,
      // with its own seed.
      const int kind = key == "mic" ? 0 : 1;
      const std::string which = w.Next();
      int first = 0, last = 0;
      if (which == "1") {
        first = last = 0;
      } else if (which == "2") {
        first = last = 1;
      } else if (which == "both") {
        first = 0;
        last = 1;
      } else {
        ok = w.Fail(key + " takes 1, 2 or both, then ':' and a source");
      }
      if (ok && !w.Accept(":")) ok = w.Fail("missing ':' before the source");
      SourceSpec spec;
      spec.line = number;
      spec.text = Rest(line);
      // ParseSource succeeds only at the end of the line, so no trailing-word check follows.
      if (ok) ok = ParseSource(w, spec);
      for (int c = first; ok && c <= last; ++c) {
        // A channel given twice, including through "both", fails and names the first line.
        if (inputLine[kind][c] != 0) {
          ok = w.Fail(key + " " + std::to_string(c + 1) + " is given twice (first on line " +
                      std::to_string(inputLine[kind][c]) + ")");
        }
        inputLine[kind][c] = number;
        scene.inputs[kind][c] = spec;
      }
    } else if (key == "input") {
      long long field = 0;
      ok = w.Integer(field, 0, 0xFFFF, "the input field");
      // A field may use only the bits of kInputFieldMask. This guarantees every routing matches
      // one of the 32 fields set up below.
      if (ok && (field & ~kInputFieldMask) != 0) {
        ok = w.Fail(Format("the input field 0x%04X", static_cast<double>(field)) +
                    " has bits outside its mask 0x0994");
      }
      long long channel = 0;
      if (ok && !w.Accept("channel")) ok = w.Fail("input takes a field, then channel 1 or 2");
      if (ok) ok = w.Integer(channel, 1, 2, "the channel");
      if (ok && !w.Accept(":")) ok = w.Fail("missing ':' before the source");
      SourceSpec spec;
      spec.line = number;
      spec.text = Rest(line);
      if (ok) ok = ParseSource(w, spec);
      // The key is the exact field value plus the channel, so "input 0x0084 channel 2" is keyed
      // (0x0084, 2).
      const auto routing = std::make_pair(static_cast<uint16_t>(field), static_cast<int>(channel));
      if (ok && scene.routings.count(routing)) {
        ok = w.Fail("this input and channel are given twice (first on line " +
                    std::to_string(scene.routings[routing].line) + ")");
      }
      if (ok) scene.routings[routing] = spec;
    } else if (key == "at") {
      double atS = 0;
      ok = w.Seconds(atS, "the time of the fault");
      if (ok && !w.Accept(":")) ok = w.Fail("missing ':' before the fault");
      // Faults may appear in any order in the file; SceneModule sorts them by time.
      if (ok) ok = ParseFault(w, atS, number, scene.faults);
    } else {
      ok = w.Fail("unknown setting \"" + key +
                  "\" (serial, versions, firmware, fifo, reenumeration, pages, page, sensitivity, "
                  "full-scale, settle, mic, line, input or at)");
    }
    // mic, line, input and at already parse to the end of the line, so only the other settings
    // need this check.
    if (ok && !w.AtEnd() && key != "mic" && key != "line" && key != "input" && key != "at") {
      ok = w.Fail("unexpected \"" + w.Peek() + "\" after " + key);
    }
    if (!ok) return fail(number, w.Error());
  }

  // Sources of the physical inputs, then every routing of the input field
  // hears the input its bits choose, unless the scene gives it its own.
  std::shared_ptr<Source> physical[2][2];
  for (int kind = 0; kind < 2; ++kind) {
    for (int c = 0; c < 2; ++c) {
      if (!scene.inputs[kind][c]) {
        physical[kind][c] = std::make_shared<SilenceSource>();
        continue;
      }
      const SourceSpec& spec = *scene.inputs[kind][c];
      std::string why;
      physical[kind][c] = BuildSource(spec, kind == 0 ? InputKind::kMicrophone : InputKind::kLine,
                                      scene, static_cast<uint64_t>(2 * kind + c + 1), folder, why);
      if (!physical[kind][c]) return fail(spec.line, why);
    }
  }
  std::map<std::pair<uint16_t, int>, std::shared_ptr<Source>> own;
  for (const auto& [routing, spec] : scene.routings) {
    std::string why;
    // A routing's source is built for the input kind KindOf gives its field and channel. Its seed,
    // field * 4 + channel + 16, keeps it apart from the physical inputs.
    auto source = BuildSource(spec, KindOf(routing.first, routing.second), scene,
                              static_cast<uint64_t>(routing.first) * 4 + routing.second + 16, folder,
                              why);
    if (!source) return fail(spec.line, why);
    own[routing] = std::move(source);
  }

  std::ostringstream description;
  // Builds one line such as "scene x: mic 1: pink 70 dB; input 0x0004 channel 1: sine 1 kHz 1 V;
  // 12.5 mV/Pa, full scale 1 V; 2 faults".
  description << (name == "default" ? "default scene" : "scene " + name) << ": ";
  const char* inputNames[2] = {"mic", "line"};
  bool firstInput = true;
  for (int kind = 0; kind < 2; ++kind) {
    for (int c = 0; c < 2; ++c) {
      if (!scene.inputs[kind][c]) continue;
      description << (firstInput ? "" : "; ") << inputNames[kind] << " " << c + 1 << ": "
                  << scene.inputs[kind][c]->text;
      firstInput = false;
    }
  }
  for (const auto& [routing, spec] : scene.routings) {
    description << (firstInput ? "" : "; ") << Format("input 0x%04X", routing.first) << " channel "
                << routing.second << ": " << spec.text;
    firstInput = false;
  }
  // A scene with neither inputs nor routings is described as silence.
  if (firstInput) description << "silence";
  description << Format("; %.1f mV/Pa", scene.calibration.micVoltsPerPa * 1000.0)
              << Format(", full scale %.3g V", scene.calibration.fullScaleVolts);
  // The count includes the end faults added by "for", so "unplug for 2 s" counts as two.
  description << "; " << scene.faults.size() << (scene.faults.size() == 1 ? " fault" : " faults");

  auto result = std::make_unique<SceneModule>(std::move(clock), scene.options,
                                              std::move(scene.faults), description.str(),
                                              scene.calibration);
  VirtualModule& m = result->Module();
  // Channel 1's default source is microphone input 1, and channel 2's is line input 2.
  m.SetDefaultSource(1, physical[0][0]);
  m.SetDefaultSource(2, physical[1][1]);
  // Every value of the five bits of the input field.
  const uint16_t bits[5] = {0x0004, 0x0010, 0x0080, 0x0100, 0x0800};
  // Walks all 32 combinations of the five bits; combo 5 (bits 0 and 2) gives field 0x0004 | 0x0080
  // = 0x0084. Each field and channel gets its own routing if the scene gives one. Otherwise it
  // gets the physical input of the kind KindOf names, so one physical source object is shared by
  // many fields.
  for (int combo = 0; combo < 32; ++combo) {
    uint16_t field = 0;
    for (int b = 0; b < 5; ++b) {
      if (combo & (1 << b)) field |= bits[b];
    }
    for (int c = 1; c <= 2; ++c) {
      auto it = own.find({field, c});
      const int kind = KindOf(field, c) == InputKind::kMicrophone ? 0 : 1;
      m.SetSource(field, c, it != own.end() ? it->second : physical[kind][c - 1]);
    }
  }
  for (const auto& [page, bytes] : scene.pages) m.SetPage(page, bytes);
  return result;
}

// An empty path opens the default scene with no folder, so its names are used as written.
// Otherwise the file is read whole in binary mode and parsed with its folder for relative names.
std::unique_ptr<SceneModule> OpenScene(const std::string& path, std::string& error,
                                       VirtualModuleOptions base, std::shared_ptr<Clock> clock) {
  if (path.empty()) {
    return OpenSceneText(kDefaultSceneText, "default", error, std::move(base), std::move(clock));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot be read";
    return nullptr;
  }
  const size_t slash = path.find_last_of('/');
  // "scenes/a.scene" gives folder "scenes", "/a.scene" gives "/", and a bare "a.scene" gives ".".
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  // The path becomes the scene's name in error messages, as in "scenes/a.scene:12: ...".
  return OpenSceneText(text.str(), path, error, std::move(base), std::move(clock), folder);
}

}  // namespace sim

// A virtual module as a scene describes it: the module's identity and
// options, what each input hears, and a timeline of faults.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/clock.h"
#include "sim/levels.h"
#include "sim/virtual_module.h"

namespace sim {

// One fault of the timeline, at atNs since SceneModule::Start.
struct SceneFault {
  enum class Kind {
    kUnplug,         // off the bus, power lost
    kReplug,         // back on the bus, bare (or running when `running` is set)
    kStopAnswering,  // every transfer times out
    kAnswer,         // answers again
    kCounterJump,    // the record counter jumps by `count`
    kWrap,           // the next record carries the buffer-wrap bit
    kOverrun,        // `count` records lost, overrun reported
    kFailPageReads,  // page reads go unanswered
    kPassPageReads,  // page reads answered again
  };
  int64_t atNs = 0;
  Kind kind = Kind::kUnplug;
  int count = 0;
  bool running = false;
  int line = 0;  // line of the scene file, for messages
};

// Name of a fault as the scene format writes it ("unplug", "counter-jump").
const char* FaultName(SceneFault::Kind kind);

// A virtual module with its clock, sources and fault timeline.
class SceneModule {
 public:
  SceneModule(std::shared_ptr<Clock> clock, const VirtualModuleOptions& options,
              std::vector<SceneFault> faults, std::string description,
              InputCalibration calibration = {});
  ~SceneModule();
  SceneModule(const SceneModule&) = delete;
  SceneModule& operator=(const SceneModule&) = delete;

  Clock& GetClock() { return *clock_; }
  VirtualModule& Module() { return *module_; }

  // Starts the fault timeline (faults at times since Start) on its own
  // thread; idempotent. Stop ends it; faults not yet due do not happen.
  // ownThread false: no thread, the caller applies the faults with
  // ApplyDueFaults (a test that moves a manual clock step by step).
  void Start(bool ownThread = true);
  void Stop();
  // Applies every fault that is due by the clock's time now; returns how
  // many it applied. The timeline thread calls it; a test that advances a
  // manual clock may call it to have the faults happen at once.
  int ApplyDueFaults();
  // Faults applied so far.
  int FaultsApplied();

  // What the scene is, in a few lines for the service's log.
  const std::string& Description() const { return description_; }
  const std::vector<SceneFault>& Faults() const { return faults_; }
  // Microphone sensitivity and module full scale the scene's levels went
  // through (RmsFullScale gives a level's sample RMS for a test's truth).
  const InputCalibration& Calibration() const { return calibration_; }

 private:
  void Apply(const SceneFault& fault);
  void Run();

  std::shared_ptr<Clock> clock_;
  std::unique_ptr<VirtualModule> module_;
  const std::vector<SceneFault> faults_;  // sorted by time
  const std::string description_;
  const InputCalibration calibration_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  int64_t startNs_ = 0;
  size_t next_ = 0;  // index of the next fault due
  std::thread thread_;
};

// The text of the default scene (sim/scenes/default.scene holds the same).
extern const char* const kDefaultSceneText;

// Opens a scene file. path empty: the default scene (pink noise around 70 dB
// SPL on the microphone inputs, a 1 kHz tone of 1 V on the line inputs).
// base gives the module's options before the scene's own settings; clock
// null: the steady clock. Returns nullptr and sets error ("file:line: what is
// wrong") when the file is bad or cannot be read.
std::unique_ptr<SceneModule> OpenScene(const std::string& path, std::string& error,
                                       VirtualModuleOptions base = {},
                                       std::shared_ptr<Clock> clock = nullptr);

// The same for scene text; name stands for the file in messages, and
// relative file names in the text are taken from folder.
std::unique_ptr<SceneModule> OpenSceneText(const std::string& text, const std::string& name,
                                           std::string& error, VirtualModuleOptions base = {},
                                           std::shared_ptr<Clock> clock = nullptr,
                                           const std::string& folder = ".");

}  // namespace sim

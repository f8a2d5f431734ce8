// Scene files of the virtual module and the fault timeline.
#include "sim/scene.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace sim {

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
                         std::vector<SceneFault> faults, std::string description)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()),
      module_(std::make_unique<VirtualModule>(*clock_, options)),
      faults_([&] {
        std::stable_sort(faults.begin(), faults.end(),
                         [](const SceneFault& a, const SceneFault& b) { return a.atNs < b.atNs; });
        return std::move(faults);
      }()),
      description_(std::move(description)) {}

SceneModule::~SceneModule() { Stop(); }

void SceneModule::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  stopping_ = false;
  startNs_ = clock_->NowNs();
  next_ = 0;
  if (!faults_.empty()) thread_ = std::thread([this] { Run(); });
}

void SceneModule::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int SceneModule::FaultsApplied() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(next_);
}

int SceneModule::ApplyDueFaults() {
  int applied = 0;
  for (;;) {
    const SceneFault* fault = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_ || next_ >= faults_.size()) break;
      if (clock_->NowNs() - startNs_ < faults_[next_].atNs) break;
      fault = &faults_[next_++];
    }
    // The module takes its own lock; none of ours is held meanwhile.
    Apply(*fault);
    ++applied;
  }
  return applied;
}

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

void SceneModule::Run() {
  // The clock may be a manual one that only tests move, so the thread looks
  // at it at least every 10 ms of real time rather than sleeping on it.
  constexpr int64_t kLookEveryNs = 10'000'000;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_ && next_ < faults_.size()) {
    const int64_t untilNs = faults_[next_].atNs - (clock_->NowNs() - startNs_);
    if (untilNs > 0) {
      wake_.wait_for(lock, std::chrono::nanoseconds(std::min(untilNs, kLookEveryNs)));
      continue;
    }
    lock.unlock();
    ApplyDueFaults();
    lock.lock();
  }
}

// --- opening a scene -----------------------------------------------------------

namespace {

void SetDefaultSources(VirtualModule& m) {
  m.SetDefaultSource(1, std::make_shared<SineSource>(1000.0, 0.5));
  m.SetDefaultSource(2, std::make_shared<SineSource>(1000.0, 0.5));
}

}  // namespace

std::unique_ptr<SceneModule> OpenSceneText(const std::string& text, const std::string& name,
                                           std::string& error, VirtualModuleOptions base,
                                           std::shared_ptr<Clock> clock,
                                           const std::string& /*folder*/) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    error = name + ":" + std::to_string(number) + ": unknown setting";
    return nullptr;
  }
  auto scene = std::make_unique<SceneModule>(std::move(clock), base, std::vector<SceneFault>{},
                                             "scene " + name);
  SetDefaultSources(scene->Module());
  return scene;
}

std::unique_ptr<SceneModule> OpenScene(const std::string& path, std::string& error,
                                       VirtualModuleOptions base, std::shared_ptr<Clock> clock) {
  if (path.empty()) return OpenSceneText("", "default", error, std::move(base), std::move(clock));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  return OpenSceneText(text.str(), path, error, std::move(base), std::move(clock), folder);
}

}  // namespace sim

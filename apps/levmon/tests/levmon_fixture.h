// Test helpers of the logger's engine: scratch folders, waiting, CSV rows and
// sine blocks, beside the shared ones (the tone service, recording prompts).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/testing/recording_prompts.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/tone_service.h"
#include "client/testing/wait.h"
#include "service/queue_manager.h"

namespace apps::levmon::testing {

using client::testing::RecordingPrompts;

using client::testing::FreePort;
using client::testing::ToneService;
using client::testing::WaitFor;

// A scratch folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "levmon-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The rows and cells of rm61ctl leq's CSV output (quoted cells may hold commas).
inline std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        row.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

// 6400 samples of a 1 kHz sine of amplitude a, continuing phase n.
inline std::vector<float> SineBlock(float a, int64_t& n) {
  std::vector<float> block(6400);
  for (auto& v : block) {
    v = a * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n++) / 64000.0));
  }
  return block;
}

}  // namespace apps::levmon::testing

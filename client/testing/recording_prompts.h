// Prompts for tests: every message box and question is recorded; questions
// take the next prepared answer (Yes when none is left). Safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "client/prompts.h"

namespace client::testing {

class RecordingPrompts final : public Prompts {
 public:
  struct Shown {
    std::string text, caption;
    bool question;
  };
  void Message(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({text, caption, false});
  }
  bool Question(const std::string& text, const std::string& caption) override {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({text, caption, true});
    if (answers_.empty()) return true;
    const bool answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  // The answer of the next question not yet asked.
  void Answer(bool yes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(yes);
  }
  std::vector<Shown> Shown_() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  size_t Count(const std::string& caption) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& s : shown_) n += s.caption == caption;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<bool> answers_;
};

}  // namespace client::testing

// The message boxes and questions of a program's engine, behind one
// interface: the window shows them, a headless run prints them, tests record
// and answer them.
#pragma once

#include <mutex>
#include <string>

namespace client {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A message box with an OK button: text and caption in UTF-8, exactly as
  // shown. Engines call it from their own threads too (an acquisition
  // thread's "not running" notice): an implementation accepts calls from any
  // thread and may return before the user closes the box.
  virtual void Message(const std::string& text, const std::string& caption) = 0;
  // A question with Yes and No; true for Yes. Called only on the thread that
  // runs the engine's operations (the window's, or a headless main thread).
  virtual bool Question(const std::string& text, const std::string& caption) = 0;
};

// Prompts of a headless run: each message becomes one line on standard
// error, "<program>: <caption>: <text>" with line breaks as spaces, and every
// question is answered Yes. Safe from any thread.
class StderrPrompts final : public Prompts {
 public:
  explicit StderrPrompts(std::string program) : program_(std::move(program)) {}
  void Message(const std::string& text, const std::string& caption) override;
  bool Question(const std::string& text, const std::string& caption) override;
  // The line Message writes, without its newline.
  static std::string Line(const std::string& program, const std::string& text,
                          const std::string& caption);

 private:
  std::string program_;
  std::mutex mutex_;
};

}  // namespace client

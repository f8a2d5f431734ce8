// The message boxes of the logger's engine: the window shows them, the
// headless logger prints them, tests answer them.
#pragma once

#include <string>

namespace apps::levmon {

class LevmonPrompts {
 public:
  virtual ~LevmonPrompts() = default;
  // A message box with an OK button: text and caption in UTF-8, exactly as
  // shown. Called on the thread that runs the engine's operations, and from
  // the acquisition thread for the start-up notices ("Unable to connect to
  // the Queue Manager", "No input module"): an implementation must accept
  // calls from any thread and may return before the user closes the box.
  virtual void Message(const std::string& text, const std::string& caption) = 0;
  // A question with Yes and No; true for Yes. Called only on the thread that
  // runs the engine's operations.
  virtual bool Question(const std::string& text, const std::string& caption) = 0;
};

}  // namespace apps::levmon

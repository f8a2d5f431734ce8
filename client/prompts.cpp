// The headless prompts: messages as lines on standard error.
#include "client/prompts.h"

#include <cstdio>

namespace client {

std::string StderrPrompts::Line(const std::string& program, const std::string& text,
                                const std::string& caption) {
  std::string line = program + ": " + caption + ": " + text;
  // Each line break becomes a space so a message is one line: program p, caption C and text "A\nB"
  // give "p: C: A B".
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void StderrPrompts::Message(const std::string& text, const std::string& caption) {
  const std::string line = Line(program_, text, caption) + "\n";
  // Held across write and flush so lines from several threads never mix.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

bool StderrPrompts::Question(const std::string&, const std::string&) { return true; }

}  // namespace client

// The console, as far as the headless host's prompts need it:
// terminal_posix.cpp and terminal_win.cpp implement it.
#pragma once

#include <memory>

namespace qb::term {

// While alive, the characters typed at the console are not echoed (for a
// password). Does nothing when standard input is not a console.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace qb::term

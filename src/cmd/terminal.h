// The console, as far as the headless host's prompts need it:
// terminal_posix.cpp and terminal_win.cpp implement it.
#pragma once

#include <iosfwd>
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

// Standard input, output and error for the prompts, as UTF-8 text: a Windows
// console is read and written in UTF-16 (whatever its code page), anything
// else passes the bytes as they come.
std::istream& In();
std::ostream& Out();
std::ostream& Err();

}  // namespace qb::term

#include <termios.h>
#include <unistd.h>

#include "cmd/terminal.h"

namespace qb::term {

struct EchoOff::Saved {
  termios mode{};
};

EchoOff::EchoOff() {
  if (isatty(STDIN_FILENO) == 0) return;
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(STDIN_FILENO, &saved->mode) != 0) return;
  termios quiet = saved->mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return;
  saved_ = std::move(saved);
}

EchoOff::~EchoOff() {
  if (saved_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->mode);
}

}  // namespace qb::term

/*
 * Turns terminal echo off for the life of an EchoOff and brings it back in the destructor, or in a
 * signal handler when a signal comes first. The handler gets no object, so the mode it needs is
 * kept at file level, which allows for one active EchoOff at a time. The prompt streams are the
 * standard ones.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "cmd/terminal.h"

namespace qb::term {
namespace {

// The mode to bring back when a signal ends the process while echo is off.
termios restore_mode{};
volatile sig_atomic_t echo_is_off = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreAndReraise(int sig) {
  if (echo_is_off != 0) tcsetattr(STDIN_FILENO, TCSANOW, &restore_mode);
  // With the default action back in place, raising the signal again ends the process as that
  // signal would have without the handler.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

struct EchoOff::Saved {
  termios mode{};
  // Entry i belongs to kSignals[i].
  struct sigaction previous[std::size(kSignals)]{};
};

EchoOff::EchoOff() {
  if (isatty(STDIN_FILENO) == 0) return;
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(STDIN_FILENO, &saved->mode) != 0) return;
  restore_mode = saved->mode;
  struct sigaction action {};
  action.sa_handler = &RestoreAndReraise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &saved->previous[i]);
  termios quiet = saved->mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Set before echo goes off: a signal between the two steps just writes back the unchanged mode,
  // while the other order could leave echo off.
  echo_is_off = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    echo_is_off = 0;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved->previous[i], nullptr);
    return;
  }
  saved_ = std::move(saved);
}

EchoOff::~EchoOff() {
  if (!saved_) return;
  // TCSANOW keeps what was typed ahead for the next question.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
  echo_is_off = 0;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_->previous[i], nullptr);
}

std::istream& In() { return std::cin; }
std::ostream& Out() { return std::cout; }
std::ostream& Err() { return std::cerr; }

}  // namespace qb::term

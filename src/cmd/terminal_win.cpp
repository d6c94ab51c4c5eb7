#include <windows.h>

#include "cmd/terminal.h"

namespace qb::term {

struct EchoOff::Saved {
  HANDLE input = nullptr;
  DWORD mode = 0;
};

EchoOff::EchoOff() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  if (!SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return;
  saved_ = std::make_unique<Saved>(Saved{input, mode});
}

EchoOff::~EchoOff() {
  if (saved_) SetConsoleMode(saved_->input, saved_->mode);
}

}  // namespace qb::term

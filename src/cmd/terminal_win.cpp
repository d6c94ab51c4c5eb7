/*
 * Gives the prompts UTF-8 streams over the Windows console and turns its echo off on request. In()
 * refills a buffer from the console or from a redirected file or pipe, while Out() and Err() hand
 * their text straight to the writers of base/os.h. EchoOff changes the mode of the same input
 * handle that In() reads.
 */
#include <windows.h>

#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/os.h"
#include "base/win_util.h"
#include "cmd/terminal.h"

namespace qb::term {
namespace {

// Reads standard input; a console is read as UTF-16 and handed on as UTF-8.
class StdinBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return traits_type::eof();
    DWORD mode = 0;
    DWORD n = 0;
    // This call succeeds only for a console handle, so it also tells a console from a file or
    // pipe, whose bytes are taken unchanged.
    if (GetConsoleMode(h, &mode)) {
      wchar_t wide[1024];
      if (!ReadConsoleW(h, wide, 1024, &n, nullptr) || n == 0) return traits_type::eof();
      buf_ = win::Narrow(std::wstring_view(wide, n));
    } else {
      char bytes[4096];
      if (!ReadFile(h, bytes, sizeof bytes, &n, nullptr) || n == 0) return traits_type::eof();
      buf_.assign(bytes, n);
    }
    // The pointers go into buf_, whose storage and size may change with each refill, so they are
    // set anew every time.
    setg(buf_.data(), buf_.data(), buf_.data() + buf_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string buf_;
};

// Writes every piece at once through the console-aware writers of base/os.h.
class StdoutBuf : public std::streambuf {
 public:
  explicit StdoutBuf(bool (*write)(std::string_view)) : write_(write) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    write_(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }
  // No put area is set, so single characters come here at once and nothing waits for a flush.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      char ch = traits_type::to_char_type(c);
      write_(std::string_view(&ch, 1));
    }
    // Turns eof into another value, because returning eof would report a failure.
    return traits_type::not_eof(c);
  }

 private:
  bool (*write_)(std::string_view);
};

}  // namespace

struct EchoOff::Saved {
  HANDLE input = nullptr;
  DWORD mode = 0;
};

EchoOff::EchoOff() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // For redirected input the mode query fails, saved_ stays empty and the destructor changes
  // nothing.
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  if (!SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return;
  saved_ = std::make_unique<Saved>(Saved{input, mode});
}

EchoOff::~EchoOff() {
  if (saved_) SetConsoleMode(saved_->input, saved_->mode);
}

std::istream& In() {
  // Declared before the stream that points to it, so it is built first and destroyed last.
  static StdinBuf buf;
  static std::istream in(&buf);
  return in;
}

std::ostream& Out() {
  static StdoutBuf buf(&os::WriteStdout);
  static std::ostream out(&buf);
  return out;
}

std::ostream& Err() {
  static StdoutBuf buf(&os::WriteStderr);
  static std::ostream err(&buf);
  return err;
}

}  // namespace qb::term

// Helpers for the Windows platform files only (*_win.cpp): UTF-8 and UTF-16
// conversion, the system's message for an error code and handles that close
// themselves.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qb::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code, without the trailing line break. With
// a module handle the message table of that module is asked first (WinHTTP).
std::string SystemMessage(unsigned long code, void* module = nullptr);

// A Win32 handle closed by Close when it goes out of scope. A kernel
// handle's INVALID_HANDLE_VALUE counts as no handle, as nullptr does.
template <typename H, BOOL(WINAPI* Close)(H)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(valid(h) ? h : H{}) {}
  Owned(Owned&& other) noexcept : h_(std::exchange(other.h_, H{})) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, H{});
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  void reset(H h = H{}) {
    if (h_ != H{}) Close(h_);
    h_ = valid(h) ? h : H{};
  }
  // Hands the handle over; this one holds none after.
  H release() { return std::exchange(h_, H{}); }
  [[nodiscard]] H get() const { return h_; }
  explicit operator bool() const { return h_ != H{}; }

 private:
  static bool valid(H h) {
    if constexpr (std::is_same_v<H, HANDLE>) return h != nullptr && h != INVALID_HANDLE_VALUE;
    return h != H{};
  }
  H h_{};
};

// A kernel handle (file, process, mutex, token ...).
using UniqueHandle = Owned<HANDLE, &CloseHandle>;

// The SID of the user that the process runs as, in its text form; empty
// when it cannot be read.
std::string UserSidOf(HANDLE process);
// True when this process runs as the system account (LocalSystem).
bool RunningAsSystem();

}  // namespace qb::win

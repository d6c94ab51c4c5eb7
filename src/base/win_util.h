// Helpers for the Windows platform files only (*_win.cpp): UTF-8 and UTF-16
// conversion and the system's message for an error code.
#pragma once

#include <string>
#include <string_view>

namespace qb::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for an error code, without the trailing line break. With
// a module handle the message table of that module is asked first (WinHTTP).
std::string SystemMessage(unsigned long code, void* module = nullptr);

}  // namespace qb::win

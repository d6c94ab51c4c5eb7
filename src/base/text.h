// Small text forms shared by every part: durations, quoting, local times,
// hexadecimal and UTF-8 repair.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// A duration in its short form: 0s, 1.5s, 32s, 1m0s, 2h3m4s, 250ms.
std::string FormatDuration(std::chrono::nanoseconds d);

// A text in double quotes; quotes, backslashes, control characters and bytes
// that are not UTF-8 are written with backslash escapes, printable non-ASCII
// characters stay as they are.
std::string Quote(std::string_view s);

// The text with its control characters written as backslash escapes (\n,
// \r, \t, \x1b, \u0085, \u2028 ...), so that a text from elsewhere cannot
// start a line of its own or steer a terminal; everything else stays byte for
// byte, quotes and backslashes included.
std::string EscapeControls(std::string_view s);

// Whether every byte is part of valid UTF-8.
bool IsValidUtf8(std::string_view s);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s);

// Bytes as lower-case hexadecimal digits, high half first.
std::string HexLower(std::string_view bytes);

// A moment broken down in the computer's local time zone.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long nanos = 0;
  int utc_offset_seconds = 0;
};
LocalTime ToLocalTime(std::chrono::system_clock::time_point t);  // platform file
// The moment that a wall-clock time in the local time zone names (the
// fraction and offset fields are ignored); nullopt when the system cannot
// place it.
std::optional<std::chrono::system_clock::time_point> FromLocalTime(const LocalTime& t);  // platform file

// RFC 3339 in local time with the UTC offset, trailing zeros of the fraction
// trimmed: 2026-12-15T06:05:15.25+01:00.
std::string FormatRFC3339(const LocalTime& t);
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
// Reads that form back (any offset, "Z", an optional fraction of up to nine
// digits); nullopt for anything else, for moments before 1900 and for those
// after the clock's end in 2262.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// 2026/12/15 06:05:15, the agent log's prefix.
std::string FormatLogStamp(const LocalTime& t);

// One argument of a Windows command line, quoted the way the C runtime and
// CommandLineToArgvW read it back: bare when it is not empty and holds no
// blank, tab, line end or double quote; otherwise in double quotes, with each
// inner quote and each run of backslashes before a quote (a written one or
// the closing one) escaped. Every Windows command line of the program (the
// Run key, the PDF program, the window's browser) is built with it.
std::string QuoteWindowsArgument(std::string_view arg);
// The arguments quoted and joined with blanks.
std::string WindowsCommandLine(const std::vector<std::string>& args);

// Trims white space at both ends: ASCII blanks, tabs and line ends, and the
// Unicode spaces (no-break space, ideographic space, ...).
std::string_view TrimSpace(std::string_view s);

// Whether the text begins with a white-space character (ASCII or Unicode).
bool StartsWithSpace(std::string_view s);

// ASCII lower case.
std::string AsciiLower(std::string_view s);

// The address with the password of a "user:password@" part replaced by
// "***", for texts that a person, a log or a file may see.
std::string RedactURL(std::string_view url);
// The same for every address in a free text (a log line, a report): an
// address ends at a blank, a quote or its path.
std::string RedactURLsIn(std::string_view text);

}  // namespace qb

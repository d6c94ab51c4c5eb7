/*
 * Turns durations, moments, bytes and command arguments into text, reads timestamps back, and
 * trims, escapes or masks text. The functions share no state: they work on their arguments and
 * return new values, except TrimSpace, whose result is a view into the caller's text. The UTF-8
 * work rests on one pair of helpers: Utf8Len checks the sequence at an index, and CodePoint may
 * decode it only after Utf8Len answered two or more. Quote and SanitizeUtf8 then step by that
 * length, or by one byte when it is 0, so their scans keep advancing. Both URL functions leave the
 * masking to redactAuthority.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>

#include "base/format.h"

namespace qb {
namespace {

// Writes the fraction v / 10^prec (".125") without trailing zeros, nothing for
// a zero fraction; returns v / 10^prec.
std::uint64_t Frac(std::string& out, std::uint64_t v, int prec) {
  // Digits come off the low end of v and are put in front, so skipping zeros until the first
  // non-zero digit drops exactly the trailing ones. With v = 1500000000 and prec = 9, out goes
  // from "s" to ".5s" and 1 is returned.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out = "." + digits + out;
  return v;
}

// Length in bytes of the valid UTF-8 sequence that starts at s[i], or 0 when there is none; i must
// be below s.size(). A continuation byte in first place also gives 0.
int Utf8Len(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; F5 and above
  // would lie past U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    min = 0x80;
    cp = b & 0x1FU;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    min = 0x800;
    cp = b & 0x0FU;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    min = 0x10000;
    cp = b & 0x07U;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below may not read past it.
  if (i + static_cast<std::size_t>(len) > s.size()) return 0;
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0U) != 0x80U) return 0;
    cp = (cp << 6U) | (c & 0x3FU);
  }
  // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
  // minimum 0x800, and ED A0 80 decodes to the surrogate U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The code point of one valid multi-byte UTF-8 sequence.
std::uint32_t CodePoint(std::string_view seq) {
  // The length of seq picks the mask for the lead byte, so seq must be exactly one sequence of two
  // to four bytes. C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
  auto b = static_cast<unsigned char>(seq[0]);
  std::uint32_t cp = seq.size() == 2 ? (b & 0x1FU) : seq.size() == 3 ? (b & 0x0FU) : (b & 0x07U);
  for (std::size_t k = 1; k < seq.size(); ++k) cp = (cp << 6U) | (static_cast<unsigned char>(seq[k]) & 0x3FU);
  return cp;
}

// Characters that show nothing or steer the layout: C1 controls, format
// characters, line and paragraph separators, other blanks and private use.
bool Printable(std::uint32_t cp) {
  if (cp < 0xA0) return false;  // C1 controls (C0 is handled byte-wise)
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || cp == 0x180E || cp == 0x202F || cp == 0x205F || cp == 0x3000 ||
      cp == 0xFEFF) {
    return false;
  }
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
      (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) {
    return false;
  }
  // Whatever is not listed above counts as printable, unassigned code points included.
  return true;
}

// Unicode white space beyond ASCII, as UTF-8: U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool UnicodeSpace(std::uint32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Spelled out instead of using std::isspace, which depends on the locale and is undefined for
// negative char values.
bool AsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the smallest 64-bit value would overflow, so 1 is added before the negation and again
  // afterwards in unsigned arithmetic.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1U : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    int prec = 0;
    if (u < 1000ULL) {
      out = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      // The micro sign U+00B5 as its two UTF-8 bytes.
      out = "\xC2\xB5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = Frac(out, u, prec);
    out = std::to_string(u) + out;
  } else {
    out = "s";
    // The text grows from right to left: fraction, seconds, minutes, hours. For 3661.5 s, Frac
    // leaves 3661, which gives "1.5s", then "1m1.5s", then "1h1m1.5s". Once a larger unit appears
    // the smaller ones are written even when zero, so an hour is "1h0m0s".
    u = Frac(out, u, 9);
    out = std::to_string(u % 60) + out;
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = Utf8Len(s, i);
    // Only the one offending byte is escaped, and decoding resumes at the next, so a valid
    // character right after it is kept.
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (len == 1) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t cp = CodePoint(s.substr(i, static_cast<std::size_t>(len)));
    if (!Printable(cp)) {
      std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
    }
    i += static_cast<std::size_t>(len);
  }
  out += '"';
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const int len = Utf8Len(s, i);
    if (len == 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    int len = Utf8Len(s, i);
    if (len == 0) {
      // U+FFFD in UTF-8. Each bad byte gets its own, so a three-byte character that lost its last
      // byte turns into two of them, and the result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Without the unsigned cast, a byte from 0x80 up could be negative and index outside kDigits.
    auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4U];
    out += kDigits[b & 0x0FU];
  }
  return out;
}

std::string FormatRFC3339(const LocalTime& t) {
  std::string out = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (t.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns is "005000000", trimmed to "005".
    std::string frac = Sprintf("%09d", t.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.utc_offset_seconds == 0) return out + "Z";
  int off = t.utc_offset_seconds;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first, since division would otherwise carry it into both hours and
  // minutes. An offset of -12600 gives "-03:30".
  if (off < 0) off = -off;
  return out + sign + Sprintf("%02d:%02d", off / 3600, (off / 60) % 60);
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t) { return FormatRFC3339(ToLocalTime(t)); }

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and the month formula needs no
  // leap case. January and February thus belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years too; plain division would round towards zero and make yoe
  // negative.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day zero to 1970-01-01. That date
  // has era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// n decimal digits at text[at..], or -1.
int digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The range checks also catch the -1 that digits returns for a bad or missing field. They must
  // come before the separator checks: once the seconds have parsed, the text has at least 19
  // characters and the indexes are in range. Second 60 is accepted and counts as the first second
  // of the next minute.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t n = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n) {
      // Digits after the ninth are read past but dropped, not rounded.
      if (n < 9) nanos = nanos * 10 + (text[at] - '0');
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".25" gives 25 with n = 2, and seven more factors of
    // ten make 250000000.
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    // The colon is looked at last, when om has already shown that the text reaches beyond it.
    if (oh < 0 || om < 0 || oh > 23 || om > 59 || text[at + 3] != ':') return std::nullopt;
    offset = (text[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 06:05:15+01:00 is 05:05:15 UTC.
  const std::int64_t secs = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offset;
  // The clock counts nanoseconds in 64 bits: it ends in the year 2262.
  constexpr std::int64_t kLastSecond =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1;
  // Compared in whole seconds, before the conversion to clock ticks could overflow; the second
  // held back in kLastSecond leaves room for the fraction.
  if (secs > kLastSecond) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::string FormatLogStamp(const LocalTime& t) {
  return Sprintf("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The result points into the caller's text and lives no longer than it. Bytes that are not valid
// UTF-8 count as text and stop the trimming.
std::string_view TrimSpace(std::string_view s) {
  // From the front, one character at a time.
  for (;;) {
    if (s.empty()) return s;
    if (AsciiSpace(s.front())) {
      s.remove_prefix(1);
      continue;
    }
    int len = Utf8Len(s, 0);
    // A length below two means an invalid byte or a plain ASCII character, and CodePoint must not
    // be given either.
    if (len < 2 || !UnicodeSpace(CodePoint(s.substr(0, static_cast<std::size_t>(len))))) break;
    s.remove_prefix(static_cast<std::size_t>(len));
  }
  // From the back: find the start of the last character.
  for (;;) {
    if (s.empty()) return s;
    if (AsciiSpace(s.back())) {
      s.remove_suffix(1);
      continue;
    }
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0U) == 0x80U) --start;
    int len = Utf8Len(s, start);
    // The sequence must end exactly at the end of the text. With a stray continuation byte after a
    // valid space, it ends one byte early and nothing is cut.
    if (len < 2 || start + static_cast<std::size_t>(len) != s.size() ||
        !UnicodeSpace(CodePoint(s.substr(start, static_cast<std::size_t>(len))))) {
      break;
    }
    s.remove_suffix(static_cast<std::size_t>(len));
  }
  return s;
}

bool StartsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  if (AsciiSpace(s.front())) return true;
  const int len = Utf8Len(s, 0);
  return len >= 2 && UnicodeSpace(CodePoint(s.substr(0, static_cast<std::size_t>(len))));
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Replaces the password of a "user:password@" part in the authority that
// begins at host_start and ends before the first of stops; returns where the
// authority ends now.
std::size_t redactAuthority(std::string& text, std::size_t host_start, std::string_view stops) {
  std::size_t end = text.find_first_of(stops, host_start);
  if (end == std::string::npos) end = text.size();
  const std::string_view authority(text.data() + host_start, end - host_start);
  // The last @ and the first colon bound the password, so one that itself holds @ or a colon is
  // covered whole. In "user@host:80" the colon comes after the @ and starts a port, so nothing is
  // replaced.
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return end;
  const std::size_t password = at - colon - 1;
  text.replace(host_start + colon + 1, password, "***");
  return end + 3 - password;
}

}  // namespace

std::string RedactURL(std::string_view url) {
  std::string out(url);
  if (const std::size_t scheme_end = out.find("://"); scheme_end != std::string::npos) {
    redactAuthority(out, scheme_end + 3, "/?#");
  }
  return out;
}

std::string RedactURLsIn(std::string_view text) {
  std::string out(text);
  // Each search resumes at the end of the authority just handled, so it moves forward past the
  // inserted "***" and still finds an address inside a query.
  std::size_t at = 0;
  while ((at = out.find("://", at)) != std::string::npos) at = redactAuthority(out, at + 3, "/?# \t\r\n\"'");
  return out;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char buf[16];
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (const std::string_view next = s.substr(i, 2); c == 0xC2 && next.size() == 2 &&
                                                             static_cast<unsigned char>(next[1]) <= 0x9F &&
                                                             static_cast<unsigned char>(next[1]) >= 0x80) {
      // C1 controls, U+0080 to U+009F: the second byte is the code point.
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(next[1]));
      out += buf;
      // Skips the second byte of the pair; the loop's own step passes the first.
      ++i;
    } else if (const std::string_view three = s.substr(i, 3); three == "\u2028" || three == "\u2029") {
      // The line and paragraph separators.
      out += three == "\u2028" ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      // Other bytes from 0x80 up, valid UTF-8 or not, are copied as they are.
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string QuoteWindowsArgument(std::string_view arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      // Held back until the next character shows whether the run must be doubled. The argument
      // a\"b has a run of one before the quote, so three backslashes are written, then the quote.
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    // A quoted argument is never empty, so an empty line here means the first argument.
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace qb

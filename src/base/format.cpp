#include "base/format.h"

#include <cstdio>

#include "base/text.h"

namespace qb {
namespace {

std::string Padded(const std::string& digits, bool zero, int width, bool negative) {
  std::size_t len = digits.size() + (negative ? 1U : 0U);
  std::string pad;
  if (width > 0 && len < static_cast<std::size_t>(width)) {
    pad.assign(static_cast<std::size_t>(width) - len, zero ? '0' : ' ');
  }
  if (zero) return (negative ? "-" : "") + pad + digits;
  return pad + (negative ? "-" : "") + digits;
}

std::string Decimal(const FmtArg& a, bool zero, int width) {
  if (a.kind() == FmtArg::Kind::kUint) return Padded(std::to_string(a.uint_value()), zero, width, false);
  std::int64_t v = a.int_value();
  if (v < 0) {
    // Negating the smallest int64 directly would overflow, so v + 1 is negated and the one added
    // back unsigned: -5 gives 4, then 5.
    auto mag = static_cast<std::uint64_t>(-(v + 1)) + 1U;
    return Padded(std::to_string(mag), zero, width, true);
  }
  return Padded(std::to_string(v), zero, width, false);
}

std::string Hex(const FmtArg& a, bool zero, int width) {
  std::uint64_t v = a.kind() == FmtArg::Kind::kUint ? a.uint_value() : static_cast<std::uint64_t>(a.int_value());
  bool negative = a.kind() == FmtArg::Kind::kInt && a.int_value() < 0;
  if (negative) v = static_cast<std::uint64_t>(-(a.int_value() + 1)) + 1U;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return Padded(buf, zero, width, negative);
}

std::string Plain(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::kText:
      return std::string(a.text());
    case FmtArg::Kind::kInt:
    case FmtArg::Kind::kUint:
      return Decimal(a, false, 0);
    case FmtArg::Kind::kBool:
      return a.int_value() != 0 ? "true" : "false";
    case FmtArg::Kind::kError:
      return a.error()->Message();
    case FmtArg::Kind::kDuration:
      return FormatDuration(Duration(a.int_value()));
  }
  return {};
}

bool IsNumber(const FmtArg& a) { return a.kind() == FmtArg::Kind::kInt || a.kind() == FmtArg::Kind::kUint; }

}  // namespace

std::string FormatArgs(std::string_view format, const FmtArg* args, std::size_t count, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    ++i;
    bool zero = false;
    int width = 0;
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + (format[i] - '0');
      ++i;
    }
    // The format may end inside a flag or width, as in "%05"; stopping here keeps format[i] within
    // bounds.
    if (i == format.size()) break;
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= count) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when its kind does not fit the verb, so later placeholders keep
    // their own arguments.
    const FmtArg& a = args[next++];
    switch (verb) {
      case 'd':
        out += IsNumber(a) ? Decimal(a, zero, width) : "%!d(" + Plain(a) + ")";
        break;
      case 'x':
        out += IsNumber(a) ? Hex(a, zero, width) : "%!x(" + Plain(a) + ")";
        break;
      case 'q':
        out += Quote(Plain(a));
        break;
      case 'w':
        // *wrapped must come in as null, since a later %w does not replace an earlier error. It
        // points at the caller's own Error, not at a copy.
        if (a.kind() == FmtArg::Kind::kError && wrapped != nullptr && *wrapped == nullptr) *wrapped = a.error();
        out += Plain(a);
        break;
      default:  // s, v and anything else print the usual form
        out += Plain(a);
        break;
    }
  }
  return out;
}

}  // namespace qb

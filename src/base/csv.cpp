#include "base/csv.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace qb::csv {
namespace {

// One line of the data: its content without the line end, and where the
// line after it begins.
struct Line {
  std::size_t start = 0;
  std::size_t end = 0;  // the content ends here (a CR before the LF is dropped)
  std::size_t next = 0;
  bool lf = false;  // ended by a line feed (not by the end of the data)
};

Line lineAt(std::string_view data, std::size_t start) {
  Line l;
  l.start = start;
  const void* nl = std::memchr(data.data() + start, '\n', data.size() - start);
  const std::size_t lf_at =
      nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data.data()) : data.size();
  l.lf = nl != nullptr;
  l.next = l.lf ? lf_at + 1 : lf_at;
  l.end = lf_at;
  // A CR before the LF belongs to the line end, and so does a CR that ends
  // the data.
  if (l.end > start && data[l.end - 1] == '\r') --l.end;
  return l;
}

bool contains(std::string_view s, char c) { return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr; }

// Splits [begin, end) at every sep into fields; false (and fields left
// half-filled) when a double quote turns up. This runs for every row of a
// 20 MiB print log, so it looks at 16 bytes at a time where it can.
bool splitPlain(const char* begin, const char* end, char sep, std::vector<std::string_view>& fields) {
  const char* field = begin;
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i seps = _mm_set1_epi8(sep);
  const __m128i quotes = _mm_set1_epi8('"');
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quotes)) != 0) return false;
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, seps)));
    while (mask != 0) {
      const char* at = p + __builtin_ctz(mask);
      fields.emplace_back(field, static_cast<std::size_t>(at - field));
      field = at + 1;
      mask &= mask - 1;
    }
  }
#endif
  for (; p != end; ++p) {
    if (*p == sep) {
      fields.emplace_back(field, static_cast<std::size_t>(p - field));
      field = p + 1;
    } else if (*p == '"') {
      return false;
    }
  }
  fields.emplace_back(field, static_cast<std::size_t>(end - field));
  return true;
}

}  // namespace

bool NeedsQuotes(std::string_view field, char sep) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == sep || c == '"' || c == '\r' || c == '\n') return true;
  }
  return StartsWithSpace(field);
}

void AppendRecord(std::string& out, std::initializer_list<std::string_view> fields, char sep) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += sep;
    first = false;
    if (!NeedsQuotes(f, sep)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

Reader::Outcome Reader::Next(std::vector<std::string_view>& fields) {
  fields.clear();
  unescaped_.clear();
  for (;;) {
    if (pos_ >= data_.size()) return Outcome::kEnd;
    const Line line = lineAt(data_, pos_);
    if (line.end == line.start) {  // an empty line
      pos_ = line.next;
      continue;
    }
    // The common case: a line without quotes, split at its separators.
    if (!splitPlain(data_.data() + line.start, data_.data() + line.end, sep_, fields)) return quoted(fields);
    pos_ = line.next;
    ended_with_lf_ = line.lf;
    return Outcome::kRecord;
  }
}

// A record that holds a double quote somewhere: field by field, lines
// joined while a quoted field is open.
Reader::Outcome Reader::quoted(std::vector<std::string_view>& fields) {
  fields.clear();
  Line line = lineAt(data_, pos_);
  std::size_t cur = line.start;
  auto bad = [&] {
    pos_ = line.next;
    ended_with_lf_ = line.lf;
    fields.clear();
    return Outcome::kBad;
  };
  auto done = [&] {
    pos_ = line.next;
    ended_with_lf_ = line.lf;
    return Outcome::kRecord;
  };
  for (;;) {
    if (cur == line.end || data_[cur] != '"') {
      // A bare field: up to the next separator or the end of the line; a
      // quote inside it is bad quoting.
      const std::string_view rest = data_.substr(cur, line.end - cur);
      const std::size_t i = rest.find(sep_);
      const std::string_view field = rest.substr(0, i);
      if (contains(field, '"')) return bad();
      fields.push_back(field);
      if (i == std::string_view::npos) return done();
      cur += i + 1;
      continue;
    }
    // A quoted field.
    std::string& buf = unescaped_.emplace_front();
    ++cur;
    for (;;) {
      const std::string_view rest = data_.substr(cur, line.end - cur);
      const std::size_t q = rest.find('"');
      if (q == std::string_view::npos) {
        // The field goes on in the next line.
        buf += rest;
        if (!line.lf) return bad();  // the data ends inside the quotes
        buf += '\n';
        line = lineAt(data_, line.next);
        cur = line.start;
        if (line.start == data_.size()) return bad();
        continue;
      }
      buf += rest.substr(0, q);
      cur += q + 1;
      if (cur == line.end) {
        fields.push_back(buf);
        return done();
      }
      const char after = data_[cur];
      if (after == '"') {
        buf += '"';
        ++cur;
        continue;
      }
      if (after == sep_) {
        fields.push_back(buf);
        ++cur;
        break;
      }
      return bad();
    }
  }
}

}  // namespace qb::csv

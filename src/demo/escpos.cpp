#include "demo/escpos.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qb::demo {
namespace {

// The upper half of a code page (bytes 0x80 to 0xFF) as Unicode code points;
// 0 marks a byte that the code page leaves undefined. Made with Python's
// codecs module.
using CodeTable = std::array<char32_t, 128>;

// PC437, the printers' default: accented letters, box drawing, Greek and
// mathematical signs.
constexpr CodeTable kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// PC850 (Multilingual Latin 1): more accented capitals in the place of some
// of 437's box drawing and Greek.
constexpr CodeTable kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// PC858: 850 with the euro sign at 0xD5, where 850 has the dotless i.
constexpr CodeTable kCp858 = [] {
  CodeTable table = kCp850;
  table[0xD5 - 0x80] = U'\u20AC';
  return table;
}();

// WPC1252 (Windows Latin 1): ISO 8859-1 from 0xA0, typographic signs and a
// few letters below it, five bytes undefined.
constexpr CodeTable kCp1252 = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 0x88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 0x98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // 0xB8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // 0xC8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // 0xD8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // 0xE8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // 0xF8
};

// The tables that ESC t n chooses, by n; nullptr for a code page not known
// here.
const CodeTable* CodeTableFor(std::uint8_t n) {
  switch (n) {
    case 0:
      return &kCp437;
    case 2:
      return &kCp850;
    case 16:
      return &kCp1252;
    case 19:
      return &kCp858;
    default:
      return nullptr;
  }
}

constexpr char kDle = 0x10;
constexpr char kFs = 0x1C;
constexpr char kEsc = 0x1B;
constexpr char kGs = 0x1D;

// Appends the UTF-8 of a code point.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: not UTF-8
};

// The character whose UTF-8 starts at text[i]. A length of 0 when the bytes
// there are not UTF-8: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a value past U+10FFFF.
Decoded DecodeUtf8(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t least = 0;  // the smallest value of that length, against overlong forms
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return {};
  }
  if (text.size() - i < length) return {};
  char32_t c = lead & (0x7FU >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0U) != 0x80U) return {};
    c = (c << 6) | (next & 0x3FU);
  }
  if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {};
  return {c, length};
}

// The byte of code page 858 for a character, or "?" when it has none.
char ToCp858(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  for (std::size_t k = 0; k < kCp858.size(); ++k) {
    if (kCp858[k] == c) return static_cast<char>(0x80 + k);
  }
  return '?';
}

// The bytes of a printer's input, read from the front. Every read checks
// what is left, so that no length in the data can carry it past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // The next byte, or nullopt at the end.
  std::optional<std::uint8_t> Byte() {
    if (pos_ == bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  // The next byte without taking it.
  std::optional<std::uint8_t> Peek() const {
    if (pos_ == bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[pos_]);
  }
  // A number of `width` bytes, low byte first (as ESC/POS sends lengths).
  std::optional<std::uint64_t> Number(int width) {
    std::uint64_t value = 0;
    for (int k = 0; k < width; ++k) {
      const std::optional<std::uint8_t> b = Byte();
      if (!b) return std::nullopt;
      value |= std::uint64_t{*b} << (8 * k);
    }
    return value;
  }
  // Passes over n bytes; false, at the end, when fewer are left.
  bool Skip(std::uint64_t n) {
    const std::size_t left = bytes_.size() - pos_;
    if (n > left) {
      pos_ = bytes_.size();
      return false;
    }
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // Passes over the bytes up to and including the next NUL; false, at the
  // end, when there is none.
  bool SkipPastNul() {
    const std::size_t nul = bytes_.find('\0', pos_);
    if (nul == std::string_view::npos) {
      pos_ = bytes_.size();
      return false;
    }
    pos_ = nul + 1;
    return true;
  }
  // Passes over a length of `width` bytes and the data that it counts.
  bool SkipCounted(int width) {
    const std::optional<std::uint64_t> n = Number(width);
    return n && Skip(*n);
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Each of the commands below passes over one command after its prefix byte
// and returns false when the data ends inside it. A command byte that is not
// known is taken alone, so its prefix and it are all that is dropped.

bool EscCommand(Reader& in, const CodeTable*& page) {
  const std::optional<std::uint8_t> c = in.Byte();
  if (!c) return false;
  switch (*c) {
    case '@':  // initialise
      page = &kCp437;
      return true;
    case 't': {  // character code table
      const std::optional<std::uint8_t> n = in.Byte();
      if (!n) return false;
      page = CodeTableFor(*n);
      return true;
    }
    case ' ':  // right-side character spacing
    case '!':  // print mode
    case '%':  // user-defined characters on or off
    case '-':  // underline
    case '3':  // line spacing
    case '=':  // peripheral device
    case '?':  // cancel a user-defined character
    case 'E':  // emphasis
    case 'G':  // double strike
    case 'J':  // print and feed n dots
    case 'M':  // font
    case 'R':  // international character set
    case 'T':  // print direction in page mode
    case 'U':  // unidirectional printing
    case 'V':  // 90 degrees clockwise
    case 'a':  // justification
    case 'd':  // print and feed n lines
    case 'e':  // print and reverse feed n lines
    case 'r':  // print colour
    case 'u':  // transmit peripheral status
    case '{':  // upside down
      return in.Skip(1);
    case '$':   // absolute print position nL nH
    case '\\':  // relative print position nL nH
    case 'c':   // panel buttons and paper sensors: ESC c 3 n, ESC c 4 n, ESC c 5 n
      return in.Skip(2);
    case 'p':  // drawer kick-out pulse m t1 t2
      return in.Skip(3);
    case 'W':  // print area in page mode: xL xH yL yH dxL dxH dyL dyH
      return in.Skip(8);
    case 'D':  // tab positions, ended by NUL
      return in.SkipPastNul();
    case '(':  // ESC ( fn pL pH and that many bytes
      return in.Skip(1) && in.SkipCounted(2);
    case '*': {  // bit image: m nL nH and nL + nH * 256 columns of 1 byte (8 dots) or 3 (24 dots)
      const std::optional<std::uint8_t> m = in.Byte();
      const std::optional<std::uint64_t> columns = in.Number(2);
      if (!m || !columns) return false;
      return in.Skip(*columns * (*m == 32 || *m == 33 ? 3 : 1));
    }
    case '&': {  // user-defined characters: y c1 c2, then for each one x and y * x bytes
      const std::optional<std::uint8_t> y = in.Byte();
      const std::optional<std::uint8_t> c1 = in.Byte();
      const std::optional<std::uint8_t> c2 = in.Byte();
      if (!y || !c1 || !c2) return false;
      for (int k = *c1; k <= *c2; ++k) {
        const std::optional<std::uint8_t> x = in.Byte();
        if (!x || !in.Skip(std::uint64_t{*y} * *x)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

bool GsCommand(Reader& in) {
  const std::optional<std::uint8_t> c = in.Byte();
  if (!c) return false;
  switch (*c) {
    case '!':  // character size
    case '/':  // print a downloaded bit image
    case 'B':  // reverse printing
    case 'E':  // head control
    case 'H':  // position of the barcode's text
    case 'I':  // transmit printer ID
    case 'T':  // print position to the line's start
    case 'Z':  // two-dimensional code type
    case 'a':  // automatic status back
    case 'b':  // smoothing
    case 'f':  // font of the barcode's text
    case 'h':  // barcode height
    case 'j':  // automatic status back for ink
    case 'r':  // transmit status
    case 'w':  // barcode module width
      return in.Skip(1);
    case '$':   // absolute vertical position in page mode nL nH
    case 'L':   // left margin nL nH
    case 'P':   // motion units x y
    case 'W':   // print area width nL nH
    case '\\':  // relative vertical position in page mode nL nH
      return in.Skip(2);
    case '^':  // execute a macro r t m
      return in.Skip(3);
    case 'V': {  // cut: m, and a feed amount after m 65, 66, 97, 98, 103 and 104
      const std::optional<std::uint8_t> m = in.Byte();
      if (!m) return false;
      const bool feed = *m == 65 || *m == 66 || *m == 97 || *m == 98 || *m == 103 || *m == 104;
      return !feed || in.Skip(1);
    }
    case 'k': {  // barcode: m 0 to 6 with data ended by NUL, m 65 to 73 with a length byte and data
      const std::optional<std::uint8_t> m = in.Byte();
      if (!m) return false;
      if (*m <= 6) return in.SkipPastNul();
      if (*m >= 65 && *m <= 73) return in.SkipCounted(1);
      return true;
    }
    case 'v': {  // raster image: GS v 0 m xL xH yL yH and x * y bytes
      const std::optional<std::uint8_t> fn = in.Peek();
      if (!fn) return false;
      if (*fn != '0') return true;
      const std::optional<std::uint64_t> width = in.Skip(2) ? in.Number(2) : std::nullopt;
      const std::optional<std::uint64_t> height = in.Number(2);
      return width && height && in.Skip(*width * *height);
    }
    case '*': {  // define a downloaded bit image: x y and x * y * 8 bytes
      const std::optional<std::uint8_t> x = in.Byte();
      const std::optional<std::uint8_t> y = in.Byte();
      return x && y && in.Skip(std::uint64_t{*x} * *y * 8);
    }
    case '(':  // GS ( fn pL pH and that many bytes (two-dimensional codes, graphics, ...)
      return in.Skip(1) && in.SkipCounted(2);
    case '8':  // GS 8 fn p1 p2 p3 p4 and that many bytes (large graphics)
      return in.Skip(1) && in.SkipCounted(4);
    default:
      return true;
  }
}

bool FsCommand(Reader& in) {
  const std::optional<std::uint8_t> c = in.Byte();
  if (!c) return false;
  switch (*c) {
    case '!':  // Kanji print mode
    case '-':  // Kanji underline
    case 'C':  // Kanji code system
    case 'W':  // Kanji quadruple size
      return in.Skip(1);
    case 'S':  // Kanji spacing n1 n2
    case 'p':  // print an NV bit image n m
      return in.Skip(2);
    case '(':  // FS ( fn pL pH and that many bytes
      return in.Skip(1) && in.SkipCounted(2);
    case 'q': {  // define NV bit images: n, then for each xL xH yL yH and x * y * 8 bytes
      const std::optional<std::uint8_t> n = in.Byte();
      if (!n) return false;
      for (int k = 0; k < *n; ++k) {
        const std::optional<std::uint64_t> x = in.Number(2);
        const std::optional<std::uint64_t> y = in.Number(2);
        if (!x || !y || !in.Skip(*x * *y * 8)) return false;
      }
      return true;
    }
    default:  // FS & and FS . (Kanji mode on and off) among them
      return true;
  }
}

// The real-time commands: DLE EOT n, DLE ENQ n and DLE DC4 fn with its
// arguments. A DLE before anything else is a control byte on its own, and
// what follows it is read as usual.
bool DleCommand(Reader& in) {
  const std::optional<std::uint8_t> c = in.Peek();
  if (!c) return false;
  switch (*c) {
    case 0x04:  // EOT: transmit status
    case 0x05:  // ENQ: request to the printer
      return in.Skip(2);
    case 0x14: {  // DC4: fn 7 m (status), fn 8 d1 ... d7 (clear buffers), others m t (a pulse, power off)
      const std::optional<std::uint8_t> fn = in.Skip(1) ? in.Byte() : std::nullopt;
      if (!fn) return false;
      return in.Skip(*fn == 7 ? 1 : *fn == 8 ? 7 : 2);
    }
    default:
      return true;
  }
}

}  // namespace

std::string EncodeReceipt(std::string_view text) {
  std::string out = "\x1b\x40\x1b\x74\x13";  // ESC @: reset; ESC t 19: code page 858
  out.reserve(out.size() + text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeUtf8(text, i);
    if (d.length == 0) {
      out += '?';
      ++i;
      continue;
    }
    // Other control characters (ESC among them) are left out, so that a text
    // cannot carry printer commands.
    const bool control = d.code_point < 0x20 || d.code_point == 0x7F;
    if (!control || d.code_point == '\n' || d.code_point == '\t') out += ToCp858(d.code_point);
    i += d.length;
  }
  if (out.back() != '\n') out += '\n';
  out += "\x1b\x64\x03";                           // ESC d 3: print and feed three lines
  out += std::string_view("\x1d\x56\x42\x00", 4);  // GS V 66 0: partial cut
  return out;
}

std::string ReceiptText(std::string_view bytes) {
  Reader in(bytes);
  std::string text;
  text.reserve(bytes.size());
  const CodeTable* page = &kCp437;
  while (const std::optional<std::uint8_t> b = in.Byte()) {
    bool whole = true;
    switch (static_cast<char>(*b)) {
      case kEsc:
        whole = EscCommand(in, page);
        break;
      case kGs:
        whole = GsCommand(in);
        break;
      case kFs:
        whole = FsCommand(in);
        break;
      case kDle:
        whole = DleCommand(in);
        break;
      case '\n':
      case '\t':
        text += static_cast<char>(*b);
        break;
      default:
        if (*b >= 0x80) {
          const char32_t c = page != nullptr ? (*page)[*b - 0x80U] : 0;
          AppendUtf8(text, c != 0 ? c : U'?');
        } else if (*b >= 0x20 && *b != 0x7F) {  // DEL is a control byte too
          text += static_cast<char>(*b);
        }
        break;
    }
    if (!whole) break;
  }
  return text;
}

}  // namespace qb::demo

/*
 * Switches autostart by way of .desktop files in the XDG autostart folder. Enabled and Set both
 * ask findEntry for this program's entry; it parses each candidate with readEntry and compares the
 * result of ExecProgram with the program's path. Exec values carry two layers of escaping, the
 * quoting of arguments and the key-file escapes around it. ExecArgument adds both and ExecProgram
 * removes them in reverse, so a change to one needs the matching change to the other.
 */
#include "desktop/autostart_xdg.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"

namespace qb::desktop {
namespace {

namespace fs = std::filesystem;

// An argument with one of these characters is put in quotes. The percent sign is absent because
// ExecArgument doubles it, quoted or not.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The key-file layer of a value: \s, \n, \t, \r and \\ stand for their
// characters.
std::string unescapeValue(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A single backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    // Taking both characters in one step keeps an escaped backslash before an n from being read as
    // a line break. An unknown escape yields its bare character.
    const char c = v[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

struct Entry {
  std::string exec;
  bool hidden = false;
};

// The Exec and Hidden keys of the [Desktop Entry] group.
Entry readEntry(std::string_view text) {
  Entry e;
  bool in_group = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(at, end - at));
    // Steps over the line break; after a last line without one this passes the end of the text and
    // stops the loop.
    at = end + 1;
    if (line.starts_with('[')) {
      // Another group, such as one for a desktop action, turns reading off, so its own Exec line
      // cannot replace the main one.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    // The first equals sign divides the line, so a value may contain more of them. If a key occurs
    // twice, the last one counts.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimSpace(line.substr(0, eq));
    const std::string_view value = TrimSpace(line.substr(eq + 1));
    if (key == "Exec") e.exec = std::string(value);  // as written, key-file escapes and all
    if (key == "Hidden") e.hidden = value == "true";
  }
  return e;
}

}  // namespace

// For example, /opt/a $b is first quoted as "/opt/a \$b" and then written as "/opt/a \\$b", with
// the backslash doubled for the key file.
std::string ExecArgument(std::string_view arg) {
  std::string quoted;
  if (!arg.empty() && arg.find_first_of(kReserved) == std::string_view::npos) {
    quoted = std::string(arg);
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // This pass must come second: it also has to double the backslashes that the quoting has just
  // added.
  std::string out;
  for (char c : quoted) {
    if (c == '%') {
      out += "%%";  // not a field code
    } else if (c == '\\') {
      out += "\\\\";  // the key-file layer
    } else if (c == '\n' || c == '\t' || c == '\r') {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Takes the layers off from the outside in: key-file escapes, quotes, then doubled percent signs.
// Arguments after the program, such as --hidden, are dropped.
std::string ExecProgram(std::string_view value) {
  const std::string exec = unescapeValue(TrimSpace(value));
  std::string program;
  if (exec.starts_with('"')) {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      // Steps to the escaped character, so an escaped quote joins the path and does not end it.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  } else {
    program = exec.substr(0, exec.find_first_of(" \t"));
  }
  std::string out;
  for (std::size_t i = 0; i < program.size(); ++i) {
    out += program[i];
    // Skips the second half of a pair: "100%%" gives "100%", while a single percent sign stays.
    if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
  }
  return out;
}

std::string XdgAutostartFolder() {
  // A relative XDG_CONFIG_HOME is not valid and is passed over.
  if (auto xdg = os::GetEnv("XDG_CONFIG_HOME"); xdg && os::Path(*xdg).is_absolute()) {
    return os::PathText(os::Path(*xdg) / "autostart");
  }
  return os::PathText(os::Path(os::GetEnv("HOME").value_or("")) / ".config" / "autostart");
}

XdgAutostart::XdgAutostart(std::string folder, std::function<std::optional<std::string>()> program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

// Success with an empty string means that no entry was found; an error means that the folder could
// not be listed.
Result<std::string> XdgAutostart::findEntry(const std::string& program) const {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(os::Path(folder_), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".desktop") files.push_back(it->path());
  }
  // A folder that does not exist yet simply holds no entries.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(Errorf("autostart: open autostart folder: %s", ec.message()));
  }
  // Directory order is unspecified; sorting makes the choice among several matching entries
  // repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    auto text = os::ReadFile(file);
    // One unreadable file does not hide the entries in the others.
    if (!text) continue;
    const Entry e = readEntry(*text);
    // An entry with Hidden=true counts as absent, as the desktop entry standard treats it as
    // deleted.
    if (!e.hidden && ExecProgram(e.exec) == program) return os::PathText(file);
  }
  return std::string();
}

Result<bool> XdgAutostart::Enabled() const {
  auto program = program_();
  if (!program) return Fail(errors::New("autostart: get executable path: onbekend"));
  auto entry = findEntry(*program);
  if (!entry) return Fail(entry.error());
  return !entry->empty();
}

Result<void> XdgAutostart::Set(bool on) {
  auto program = program_();
  if (!program) return Fail(errors::New("autostart: get executable path: onbekend"));
  // Searched before the write, so that an older entry can be removed afterwards. A failed search
  // matters only for switching off.
  auto entry = findEntry(*program);
  if (!on) {
    if (!entry) return Fail(entry.error());
    if (entry->empty()) return {};
    std::error_code ec;
    // remove gives false without an error code when the file is already gone, which counts as
    // success here.
    if (!fs::remove(os::Path(*entry), ec) && ec) {
      return Fail(Errorf("autostart: delete autostart entry: %s", ec.message()));
    }
    return {};
  }
  if (auto made = os::CreateDirs(os::Path(folder_)); !made) {
    return Fail(Errorf("autostart: open autostart folder: %w", made.error()));
  }
  const fs::path target = os::Path(folder_) / "quillbark.desktop";
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quillbark\n"
      "Comment=Print bonnen vanuit Quillbark op je bonnenprinter\n"
      "Exec=" +
      ExecArgument(*program) + " " + ExecArgument("--hidden") +
      "\n"
      "Icon=quillbark\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // A name of its own per write: the page and the tray may switch at once.
  static std::atomic<unsigned> writes = 0;
  // The .tmp ending keeps findEntry from reading a half-written file. Being in the same folder
  // lets the rename replace the target in one step.
  const fs::path temp = os::Path(folder_) / Sprintf(".quillbark.desktop.%d.tmp", ++writes);
  if (auto written = os::WriteFileSynced(temp, text); !written) {
    return Fail(Errorf("autostart: write autostart entry: %w", written.error()));
  }
  if (auto moved = os::Rename(temp, target); !moved) {
    return Fail(Errorf("autostart: write autostart entry: %w", moved.error()));
  }
  // Another entry of this program, under another name, goes.
  if (entry && !entry->empty() && os::Path(*entry) != target) {
    // Runs only once the new entry is in place, so an earlier failure leaves the old one working.
    std::error_code ignored;
    fs::remove(os::Path(*entry), ignored);
  }
  return {};
}

}  // namespace qb::desktop

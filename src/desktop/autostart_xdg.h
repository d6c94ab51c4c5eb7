// Starting at log-on through an XDG autostart entry: a desktop entry in the
// autostart folder whose Exec names this program, followed by "--hidden".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/platform.h"

namespace qb::desktop {

class XdgAutostart final : public Autostart {
 public:
  // folder: the autostart folder; program: the running program's own path,
  // nullopt when the system cannot tell it.
  XdgAutostart(std::string folder, std::function<std::optional<std::string>()> program);

  // Whether a desktop entry in the folder, not hidden, starts this program.
  [[nodiscard]] Result<bool> Enabled() const override;
  // On: writes "quillbark.desktop" and removes another entry of this
  // program. Off: removes this program's entry.
  Result<void> Set(bool on) override;

 private:
  // The file of this program's entry, or empty when there is none.
  [[nodiscard]] Result<std::string> findEntry(const std::string& program) const;

  std::string folder_;
  std::function<std::optional<std::string>()> program_;
};

// One argument of an Exec line, quoted by the desktop-entry rules when it
// holds a reserved character, and written as a key-file value.
std::string ExecArgument(std::string_view arg);
// The program of an Exec value as read from the file: its first argument,
// unquoted.
std::string ExecProgram(std::string_view value);

// The autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::string XdgAutostartFolder();

}  // namespace qb::desktop

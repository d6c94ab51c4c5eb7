// Starting at Windows log-on: a value in the current user's Run key whose
// command names this program, followed by "--hidden".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "desktop/platform.h"

namespace qb::desktop {

// The program part of a Run-key command: blanks at both ends removed; after
// a leading double quote the text up to the next one (or the end), else the
// text up to the first blank or tab.
std::string RunCommandProgram(std::string_view command);

// The Run-key switch (Windows only). program gives the running program's
// own path, nullopt when the system cannot tell it; key is the registry
// path below HKEY_CURRENT_USER.
std::unique_ptr<Autostart> NewRunKeyAutostart(std::function<std::optional<std::string>()> program,
                                              std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run");

}  // namespace qb::desktop

// The panel page, built into the program from panel.html.
#pragma once

#include <string_view>

namespace qb::embedded {

std::string_view PanelPage();

// The page's Content-Security-Policy, wherever it is shown (the panel, the
// desktop's window in front of a service): it loads nothing from elsewhere
// and may not be framed.
inline constexpr const char* kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'";

}  // namespace qb::embedded

// The panel page, built into the program from panel.html.
#pragma once

#include <string_view>

namespace qb::embedded {

std::string_view PanelPage();

}  // namespace qb::embedded

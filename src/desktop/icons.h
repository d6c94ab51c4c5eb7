// The tray images, built into the program from icons/.
#pragma once

#include <string_view>

namespace qb::embedded {

std::string_view TrayOkPng();
std::string_view TrayBusyPng();
std::string_view TrayErrorPng();
std::string_view TrayWarningPng();

}  // namespace qb::embedded

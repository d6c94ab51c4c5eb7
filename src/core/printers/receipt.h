// The ESC/POS test receipt that the control panel prints on any printer.
#pragma once

#include <string>

namespace qb {

// The receipt's bytes, made with the current local time and agent version.
std::string TestReceipt();

}  // namespace qb

#include "core/printers/receipt.h"

#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "base/version.h"

namespace qb {

std::string TestReceipt() {
  const LocalTime now = ToLocalTime(std::chrono::system_clock::now());
  std::string r;
  r += "\x1b\x40";      // ESC @: reset
  r += "\x1b\x74\x13";  // ESC t 19: code page 858
  r += "\x1b\x61\x01";  // ESC a 1: centre
  r += "\x1b\x45\x01";  // ESC E 1: bold on
  r += "\x1d\x21\x11";  // GS ! 0x11: double width and height
  r += "Quillbark\n";
  r += std::string("\x1d\x21\x00", 3);  // GS ! 0: normal size
  r += std::string("\x1b\x45\x00", 3);  // ESC E 0: bold off
  r += "Testbon van de agent\n";
  r += Sprintf("%02d-%02d-%04d %02d:%02d:%02d\n", now.day, now.month, now.year, now.hour, now.minute, now.second);
  r += "Versie " + AgentVersion() + "\n";
  r += "Euro-teken: \xd5\n";                // the euro sign in code page 858
  r += std::string("\x1b\x61\x00", 3);      // ESC a 0: left
  r += "\x1b\x64\x03";                      // ESC d 3: print and feed three lines
  r += std::string("\x1d\x56\x42\x00", 4);  // GS V 66 0: partial cut
  return r;
}

}  // namespace qb

// One printer that this computer can reach, as the agent reports it to the
// print server and shows it in the panel.
#pragma once

#include <string>

namespace qb {

struct PrinterInfo {
  std::string Key;   // the printer key, "sys:NAME" or "net:HOST:PORT"; JSON "key"
  std::string Name;  // the name shown to people; JSON "name"
  std::string Type;  // "system" or "network"; JSON "type"
};

}  // namespace qb

// The queue lines that the CUPS helper writes and the agent reads back.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/printers/spooler.h"

namespace qb::printers {

std::string QueueLine(const SpoolerQueue& q) {
  std::string line(StateWord(q.state));
  line += ' ';
  line += q.name;
  line += '\n';
  return line;
}

std::vector<SpoolerQueue> QueueLines(std::string_view text) {
  std::vector<SpoolerQueue> queues;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 == line.size()) continue;
    queues.push_back(SpoolerQueue{std::string(line.substr(space + 1)), StateFromWord(line.substr(0, space))});
  }
  return queues;
}

}  // namespace qb::printers

// The support report: one plain text with what a support desk asks for
// first (versions, folders, sign-in, printers, the last prints and the end
// of the agent log). It never holds the token or a password.
#pragma once

#include <cstddef>
#include <string>

#include <vector>

#include "core/agent/printer_states.h"
#include "core/agent/status.h"

namespace qb {

struct SupportFacts {
  Status status;                          // from the running agent, or what its files say
  std::vector<PrinterStateEntry> states;  // the local printers' states as read
  bool agent_running = false;
  bool token_present = false;
  std::string panel_address;
  std::string problem;                       // what went wrong in gathering the facts, if anything
  std::vector<std::string> policy_problems;  // the administrator's policies that were ignored, and why
};

std::string SupportReport(const SupportFacts& facts);

// The last n lines of a text file; empty when it cannot be read.
std::string LastLines(const std::string& path, std::size_t n);

inline constexpr std::size_t kReportLogLines = 200;
inline constexpr std::size_t kReportPrints = 20;

}  // namespace qb

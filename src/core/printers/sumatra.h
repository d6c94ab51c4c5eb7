// PDF printing through SumatraPDF, an outside viewer started as a hidden
// child process (pdf_sumatra_win.cpp; the command line in
// sumatra_command.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace qb::printers {

// Where the program is looked for.
struct SumatraLookup {
  std::string configured;                 // the configured SumatraPDF path, when it may be used
  std::string configured_in = {};         // the configuration file that named it
  std::optional<std::string> executable;  // the running program's own file
  std::function<std::optional<std::string>(const char*)> getEnv;
};
// The lookup of this process.
SumatraLookup processSumatraLookup();
// The candidate locations, in the order in which they are tried.
std::vector<std::string> sumatraCandidates(const SumatraLookup& lookup);
// The first candidate that exists and is not a directory, or "".
std::string findSumatraPDF(const SumatraLookup& lookup);
// The program to use, or "" when there is none.
std::string sumatraPDF();

// The arguments after the program: print the file on the printer and exit.
std::vector<std::string> sumatraArguments(std::string_view printer, std::string_view file);
// A non-zero exit code as a cause: "exit status 1", "exit status 0xc0000005".
std::string exitStatusText(std::uint32_t code);

inline constexpr std::chrono::seconds kSumatraTimeout{120};
// printPDFSystem with its time-out given.
Result<void> printPDFSumatra(std::string_view printer, std::string_view title, std::string_view data, Duration timeout);

}  // namespace qb::printers

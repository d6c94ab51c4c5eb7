// A print log of about 20 MiB in the real format, as a busy shop's till
// fills it: mostly the signed-in account's rows, some quoted titles, some
// failures, a few rows of another account.
#pragma once

#include <string>

#include "base/csv.h"
#include "base/format.h"
#include "core/printlog/printlog.h"

namespace qb::bench {

inline constexpr const char* kServer = "https://print.example.nl";
inline constexpr const char* kEmail = "kassa@example.nl";

inline std::string GeneratedRow(long i, const std::string& server = kServer) {
  const long minute = i % (60 * 24 * 365);
  const std::string at = Sprintf("2025-%02d-%02d %02d:%02d:%02d", 1 + (minute / (60 * 24 * 28)) % 12,
                                 1 + (minute / (60 * 24)) % 28, (minute / 60) % 24, minute % 60, i % 60);
  const std::string title = i % 10 == 0 ? Sprintf("Tafel %d; \"spoed\"", i % 40) : Sprintf("Bon %d", i);
  const bool ok = i % 25 != 0;
  std::string row;
  csv::AppendRecord(row,
                    {at, std::to_string(100000 + i), title, "Bonprinter kassa", std::to_string(900 + i % 700),
                     std::to_string(1 + i % 3), ok ? "geprint" : "mislukt",
                     ok ? "" : "verbinden met 192.168.1.50:9100: verbinding geweigerd",
                     i % 50 == 0 ? "baas@example.nl" : kEmail, "Winkel Centrum", server},
                    ';');
  return row;
}

// The file's text: byte-order mark, header and rows up to about size bytes.
inline std::string GeneratedLog(std::size_t size, long* rows = nullptr, const std::string& server = kServer) {
  std::string text = "\xEF\xBB\xBF";
  text += kPrintLogHeader;
  text += '\n';
  long i = 0;
  while (text.size() < size) text += GeneratedRow(i++, server);
  if (rows != nullptr) *rows = i;
  return text;
}

}  // namespace qb::bench

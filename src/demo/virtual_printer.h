// A virtual network receipt printer: a TCP listener that takes raw print
// data as a network printer does (one connection, one receipt), keeps each
// receipt as a file and remembers its text, with the ESC/POS commands taken
// out. It answers the real-time status questions (DLE EOT) as a printer that
// is ready, so a connection that only asks for the state is no receipt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::demo {

struct Receipt {
  std::int64_t number = 0;
  std::chrono::system_clock::time_point at;
  std::size_t bytes = 0;
  std::string file;  // where the bytes are kept
  std::string text;  // what the printer would print
};

class VirtualPrinter {
 public:
  // Listens on addr ("host:port"; port 0 lets the system choose) and keeps
  // the receipts in folder, which is made when it is missing. log, when
  // set, gets one line per receipt.
  static Result<std::shared_ptr<VirtualPrinter>> Start(const std::string& addr, const std::filesystem::path& folder,
                                                       std::function<void(const std::string&)> log = {});
  ~VirtualPrinter();
  VirtualPrinter(const VirtualPrinter&) = delete;
  VirtualPrinter& operator=(const VirtualPrinter&) = delete;

  // "host:port" as it listens.
  [[nodiscard]] std::string Address() const;
  [[nodiscard]] std::filesystem::path Folder() const;
  // The receipts of this run, the newest first (the last 50).
  [[nodiscard]] std::vector<Receipt> Receipts() const;
  // How many receipts arrived in this run.
  [[nodiscard]] std::int64_t Count() const;

  struct Impl;

 private:
  explicit VirtualPrinter(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qb::demo

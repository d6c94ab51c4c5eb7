// The local printers' states as last read: the spooler's printers with each
// listing, the network printers by asking them, never while a job prints on
// them. The panel's "GET /api/printer-states" answers with this record.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/api/printer_info.h"
#include "core/printers/state.h"

namespace qb {

struct PrinterStateEntry {
  std::string Key;
  PrinterState State = PrinterState::kUnknown;
  std::chrono::system_clock::time_point Since;  // when this state was first read
};

// {"states":[{"key":…,"state":…,"text":…,"since":…}]}
json::Value ToJSON(const std::vector<PrinterStateEntry>& states);
Result<std::vector<PrinterStateEntry>> DecodePrinterStates(std::string_view text);

class PrinterStateBook {
 public:
  // Asks the network printer with this key for its state; with ask false
  // it only connects and sends nothing (kOffline when that fails, else
  // kUnknown).
  using Probe = std::function<PrinterState(const std::string& key, bool ask)>;
  // Whether a printer has jobs waiting or printing: it is not asked then.
  using Busy = std::function<bool(const std::string& key)>;

  // The printers just listed, with the states the spooler's printers were
  // listed with; printers no longer listed are forgotten.
  void Listed(const std::vector<PrinterInfo>& local, const std::map<std::string, PrinterState>& spooler);

  // Asks each listed network printer that is neither printing nor busy for
  // its state. A printer that was asked once and gave no answer (a device
  // that speaks no ESC/POS status) is from then on only connected to.
  void ProbeNetwork(const Probe& probe, const Busy& busy = {});

  // A printer that prints: no probe starts on it while this lives, and it
  // starts once a probe that runs on it has ended.
  class Printing {
   public:
    Printing(std::shared_ptr<PrinterStateBook> book, std::string key);
    ~Printing();
    Printing(const Printing&) = delete;
    Printing& operator=(const Printing&) = delete;

   private:
    std::shared_ptr<PrinterStateBook> book_;
    std::string key_;
  };

  // The states known, by key.
  [[nodiscard]] std::vector<PrinterStateEntry> Entries() const;

  // Set while a round of ProbeNetwork runs in the background.
  std::atomic<bool> probing{false};

 private:
  void set(const std::string& key, PrinterState state);

  mutable std::mutex mu_;
  std::condition_variable probe_ended_;
  std::map<std::string, PrinterStateEntry> states_;
  std::vector<std::string> network_;  // the network printers listed last
  std::multiset<std::string> printing_;
  std::string probing_key_;
  std::set<std::string> silent_;  // asked once, no answer: connect only
};

}  // namespace qb

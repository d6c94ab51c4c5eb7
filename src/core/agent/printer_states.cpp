/*
 * Keeps the last read state of each listed printer with the moment it was first seen, and turns
 * that record into JSON and back. Listed replaces the set of known printers and takes in the
 * spooler's states; ProbeNetwork then walks the network printers Listed left behind and stores
 * each answer through set. One mutex guards the records but is released while a printer is asked;
 * in that gap probing_key_ and printing_ keep a probe and a job off the same printer.
 */
#include "core/agent/printer_states.h"

#include <algorithm>

#include "base/text.h"
#include "core/logging/log.h"

namespace qb {

json::Value ToJSON(const std::vector<PrinterStateEntry>& states) {
  json::Value list = json::Value::array();
  for (const PrinterStateEntry& e : states) {
    json::Value v = json::Value::object();
    v["key"] = e.Key;
    v["state"] = std::string(StateWord(e.State));
    v["text"] = std::string(StateText(e.State));
    v["since"] = FormatRFC3339(e.Since);
    list.push_back(std::move(v));
  }
  json::Value v = json::Value::object();
  v["states"] = std::move(list);
  return v;
}

// A time that does not read only raises a flag inside the callback, so a JSON error is reported
// ahead of a time error.
Result<std::vector<PrinterStateEntry>> DecodePrinterStates(std::string_view text) {
  std::vector<PrinterStateEntry> states;
  bool bad_time = false;
  auto decoded = json::Decode(text, [&](json::Reader& r) {
    r.List("states", [&](json::Reader& item) {
      PrinterStateEntry e;
      std::string word;
      std::string since;
      item.Text("key", e.Key).Text("state", word).Text("since", since);
      e.State = StateFromWord(word);
      if (auto t = ParseRFC3339(since)) {
        e.Since = *t;
      } else {
        bad_time = true;
      }
      states.push_back(std::move(e));
    });
  });
  if (!decoded) return Fail(decoded.error());
  if (bad_time) return Fail(errors::New("json: een tijd is geen RFC 3339-tijd"));
  return states;
}

// The caller holds mu_. Since moves only when the state differs: a printer read as offline at
// 10:00 and again at 10:05 keeps 10:00.
void PrinterStateBook::set(const std::string& key, PrinterState state) {
  auto [it, added] = states_.try_emplace(key, PrinterStateEntry{key, state, std::chrono::system_clock::now()});
  if (!added) {
    if (it->second.State == state) return;
    it->second.State = state;
    it->second.Since = std::chrono::system_clock::now();
  } else if (state == PrinterState::kOK || state == PrinterState::kUnknown) {
    return;  // a first reading that needs nobody's attention
  }
  Logf("printer %s: %s", key, StateText(state));
}

void PrinterStateBook::Listed(const std::vector<PrinterInfo>& local,
                              const std::map<std::string, PrinterState>& spooler) {
  std::lock_guard lock(mu_);
  std::set<std::string> keys;
  network_.clear();
  for (const PrinterInfo& p : local) {
    keys.insert(p.Key);
    if (p.Type == "network") network_.push_back(p.Key);
  }
  // Runs before the spooler's states are stored, and the loop below skips unlisted keys, as set
  // would add a forgotten printer again.
  std::erase_if(states_, [&keys](const auto& e) { return !keys.contains(e.first); });
  for (const auto& [key, state] : spooler) {
    if (keys.contains(key)) set(key, state);
  }
}

void PrinterStateBook::ProbeNetwork(const Probe& probe, const Busy& busy) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    // A copy, since Listed may replace network_ while a probe runs.
    keys = network_;
  }
  for (const std::string& key : keys) {
    // Asked outside the lock: the lanes take their own.
    if (busy && busy(key)) continue;
    bool ask = false;
    {
      std::lock_guard lock(mu_);
      // Checked under the same lock that claims probing_key_: a job that registered earlier is
      // seen here, and one that registers later waits for the claim to clear. The claim holds a
      // single key, so two rounds must not overlap.
      if (printing_.contains(key)) continue;
      probing_key_ = key;
      ask = !silent_.contains(key);
    }
    const PrinterState state = probe(key, ask);
    {
      std::lock_guard lock(mu_);
      probing_key_.clear();
      // Connected and asked, and no answer came: no further questions.
      if (ask && state == PrinterState::kUnknown) silent_.insert(key);
      // The printer may have left the list while it was asked.
      if (std::find(network_.begin(), network_.end(), key) != network_.end()) set(key, state);
    }
    // Woken after each printer, so a job waits for the probe of its own printer and not for the
    // whole round.
    probe_ended_.notify_all();
  }
}

PrinterStateBook::Printing::Printing(std::shared_ptr<PrinterStateBook> book, std::string key)
    : book_(std::move(book)), key_(std::move(key)) {
  std::unique_lock lock(book_->mu_);
  // Registered before the wait, which releases the lock: otherwise the next round could claim this
  // printer first.
  book_->printing_.insert(key_);
  book_->probe_ended_.wait(lock, [this] { return book_->probing_key_ != key_; });
}

PrinterStateBook::Printing::~Printing() {
  std::lock_guard lock(book_->mu_);
  // Erases one entry by iterator; erasing by key would also remove that of another job printing
  // under the same key.
  book_->printing_.erase(book_->printing_.find(key_));
}

std::vector<PrinterStateEntry> PrinterStateBook::Entries() const {
  std::lock_guard lock(mu_);
  std::vector<PrinterStateEntry> out;
  out.reserve(states_.size());
  for (const auto& [key, e] : states_) out.push_back(e);
  return out;
}

}  // namespace qb

// The job loop's tests: a signed-in agent with the private CUPS daemon at
// hand, real TCP printers and the jobs the fake print server hands out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "base/json.h"
#include "support/cups_fixture.h"
#include "support/eventually.h"
#include "support/printer_listener.h"
#include "support/result_matchers.h"

namespace qb::test {

inline std::string jobJSON(std::int64_t id, const std::string& key, std::int64_t copies, const std::string& base64,
                           const std::string& content_type = "escpos") {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["printer_key"] = key;
  v["title"] = "Bon " + std::to_string(id);
  v["content_type"] = content_type;
  v["copies"] = copies;
  v["data_base64"] = base64;
  return json::Compact(v);
}

inline const std::string kReceipt = std::string("\x1b@Tafel 4\n\x00\xff\x1dV\x00", 15);

class JobLoopTest : public AgentHarness {
 protected:
  void SetUp() override {
    auto f = CupsFixture::Open();
    ASSERT_THAT(f, IsOk());
    fixture_.emplace(*f);
  }

  std::unique_ptr<PrinterListener> Printer() {
    auto l = PrinterListener::Start();
    EXPECT_THAT(l, IsOk());
    return l ? std::move(*l) : nullptr;
  }

  // Waits for the job's result report and returns its body.
  std::string ResultBody(std::int64_t id, std::size_t attempt = 0) {
    const std::string path = "/api/agent/jobs/" + std::to_string(id) + "/result";
    if (!WaitRequests(path, attempt + 1)) return "(geen resultaat)";
    return RequestsTo(path)[attempt].body;
  }

  // Waits until the print log holds n rows of the signed-in account.
  std::vector<PrintLogEntry> LogRows(std::size_t n) {
    std::vector<PrintLogEntry> rows;
    const bool held = Eventually([&] {
      if (auto recent = print_log_->Recent(server_.URL(), "kassa@example.nl", 50)) rows = std::move(*recent);
      return rows.size() >= n;
    });
    return held ? rows : std::vector<PrintLogEntry>{};
  }

  std::optional<CupsFixture> fixture_;
};

}  // namespace qb::test

// Administrator policies for a test: written where this platform keeps
// them (a registry key or a file of the test's own, not the machine's), and
// read from there by the process until the fixture goes.
#pragma once

#include <string>

#include "base/json.h"

namespace qb::test {

class PolicyFixture {
 public:
  // values: an object of names and values as Group Policy writes them:
  // texts, and numbers for the switches.
  explicit PolicyFixture(const json::Value& values);
  PolicyFixture(const PolicyFixture&) = delete;
  PolicyFixture& operator=(const PolicyFixture&) = delete;
  ~PolicyFixture();

 private:
  std::string location_;
};

}  // namespace qb::test

// Inside the policy readers: the place that a host that tests has set.
#pragma once

#include <optional>
#include <string>

namespace qb::policy_detail {

std::optional<std::string> LocationForTests();

}  // namespace qb::policy_detail

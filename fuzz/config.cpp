// The configuration file: whatever reads writes back in the file's form,
// and that form reads to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = qb::DecodeConfig(text);
  if (!cfg) return 0;
  const std::string written = qb::EncodeConfig(*cfg);
  auto again = qb::DecodeConfig(written);
  if (!again || qb::EncodeConfig(*again) != written) std::abort();
  return 0;
}

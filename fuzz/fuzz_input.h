// Helpers the fuzz targets share: picking from known values, and a folder
// of their own for files.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qb::fuzz {

// One of the n known values, or any text of up to max_length bytes.
inline std::string Pick(FuzzedDataProvider& in, const char* const* list, std::size_t n, std::size_t max_length) {
  if (in.ConsumeBool()) return list[in.ConsumeIntegralInRange<std::size_t>(0, n - 1)];
  return in.ConsumeRandomLengthString(max_length);
}

// A new folder under the system's temporary folder.
inline std::filesystem::path NewFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "quillbark-fuzz-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) std::abort();
  return name;
}

}  // namespace qb::fuzz

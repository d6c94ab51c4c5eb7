#include "core/printers/sumatra_path.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qb {
namespace {

TEST(SumatraPathTest, ReadAndReplacedWhole) {
  const std::string saved = ConfiguredSumatraPath();
  const std::string a(4096, 'a');
  const std::string b = R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)";
  SetConfiguredSumatraPath(a);
  EXPECT_EQ(ConfiguredSumatraPath(), a);

  // Readers on other tasks never see a mix of two values.
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 2; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) SetConfiguredSumatraPath(i % 2 == 0 ? b : a);
    });
    tasks.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const std::string v = ConfiguredSumatraPath();
        if (v != a && v != b) ADD_FAILURE() << "torn value of " << v.size() << " bytes";
      }
    });
  }
  tasks.clear();
  SetConfiguredSumatraPath(saved);
}

}  // namespace
}  // namespace qb

#include "core/printers/sumatra_path.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qb {
namespace {

TEST(SumatraPathTest, ReadAndReplacedWhole) {
  const ConfiguredSumatra saved = ConfiguredSumatraSetting();
  const ConfiguredSumatra a{std::string(4096, 'a'), std::string(4096, 'c')};
  const ConfiguredSumatra b{R"(C:\Program Files\SumatraPDF\SumatraPDF.exe)", R"(C:\ProgramData\Quillbark\config.json)"};
  SetConfiguredSumatraPath(a.path, a.config_file);
  EXPECT_EQ(ConfiguredSumatraPath(), a.path);
  EXPECT_EQ(ConfiguredSumatraSetting().config_file, a.config_file);

  // Readers on other tasks never see a mix of two values, nor a path with
  // another value's file.
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 2; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const ConfiguredSumatra& v = i % 2 == 0 ? b : a;
        SetConfiguredSumatraPath(v.path, v.config_file);
      }
    });
    tasks.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const ConfiguredSumatra v = ConfiguredSumatraSetting();
        if ((v.path != a.path || v.config_file != a.config_file) &&
            (v.path != b.path || v.config_file != b.config_file))
          ADD_FAILURE() << "torn value of " << v.path.size() << " and " << v.config_file.size() << " bytes";
      }
    });
  }
  tasks.clear();
  SetConfiguredSumatraPath(saved.path, saved.config_file);
}

// A refusal is told once per setting: again after the setting changed or
// was accepted in between.
TEST(SumatraPathTest, ARefusalIsToldOncePerSetting) {
  const ConfiguredSumatra a{R"(D:\a\SumatraPDF.exe)", R"(C:\ProgramData\Quillbark\config.json)"};
  const ConfiguredSumatra b{R"(D:\b\SumatraPDF.exe)", a.config_file};
  const ConfiguredSumatra elsewhere{a.path, R"(C:\Quillbark\config.json)"};
  ConfiguredSumatraAccepted();
  EXPECT_TRUE(FirstRefusalOf(a));
  EXPECT_FALSE(FirstRefusalOf(a));
  EXPECT_TRUE(FirstRefusalOf(b));
  EXPECT_TRUE(FirstRefusalOf(elsewhere));
  EXPECT_FALSE(FirstRefusalOf(elsewhere));
  ConfiguredSumatraAccepted();
  EXPECT_TRUE(FirstRefusalOf(elsewhere));
  ConfiguredSumatraAccepted();
}

}  // namespace
}  // namespace qb

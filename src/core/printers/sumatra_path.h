// The configured SumatraPDF path: one process-wide setting that the head of
// every loop cycle sets from the configuration and that the SumatraPDF lookup
// tries first, when the file it came from and the program pass the check of
// a program that this process may start. It is read and replaced whole, from
// any thread.
#pragma once

#include <string>

namespace qb {

struct ConfiguredSumatra {
  std::string path;         // sumatra_path
  std::string config_file;  // the configuration file that it was read from
};

void SetConfiguredSumatraPath(std::string path, std::string config_file);
std::string ConfiguredSumatraPath();
ConfiguredSumatra ConfiguredSumatraSetting();

// Whether a refusal of this configured setting is to be logged: true the
// first time that it is refused, false while the same setting stays refused;
// a setting that was accepted in between is told again.
bool FirstRefusalOf(const ConfiguredSumatra& setting);
// The setting was accepted (or there is none).
void ConfiguredSumatraAccepted();

}  // namespace qb

// The configured SumatraPDF path: one process-wide text that the head of
// every loop cycle sets from the configuration and that the SumatraPDF lookup
// tries first. It is read and replaced whole, from any thread.
#pragma once

#include <string>

namespace qb {

void SetConfiguredSumatraPath(std::string path);
std::string ConfiguredSumatraPath();

}  // namespace qb

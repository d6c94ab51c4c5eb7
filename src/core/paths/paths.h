// Where the agent keeps its files.
#pragma once

#include <string>

namespace qb {

// The folder name inside the base folder ("ProgramData", else "AppData"),
// or "." when neither is set.
std::string configDirFor(const std::string& name);
// The data directory, after moving a former data directory into place.
std::string configDir();
// Moves former to current when current does not exist yet; reports nothing.
// Does nothing once the move is switched off.
void migrateLegacyDir(const std::string& former, const std::string& current);
// Switches the move of a former data directory off for this process (the
// service: a folder that anyone may have made is never taken over whole).
void DisableLegacyMove();
// "logs" inside the data directory.
std::string logDir();
// "config.json" beside the program when one is there, else in the data directory.
std::string DefaultConfigPath();
// The same choice with the program's folder given (empty: unknown).
std::string defaultConfigPathFor(const std::string& program_dir);

}  // namespace qb

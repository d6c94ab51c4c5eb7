// The agent version: one process-wide text, "dev" until the host sets it
// before it creates the runtime.
#pragma once

#include <string>

namespace qb {

std::string AgentVersion();
void SetAgentVersion(std::string version);

// The version of this release, as the build names it ("0.2.1"); the hosts
// set it as the agent version.
const char* ReleaseVersion();

// "linux/amd64" or "windows/amd64": the build's own system and processor.
const char* BuildOS();

}  // namespace qb

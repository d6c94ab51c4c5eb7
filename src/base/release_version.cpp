// The release's version in a file of its own: a program of the tests that
// stands for another release defines ReleaseVersion itself, and this one
// then stays out of it.
#include "base/version.h"

namespace qb {

const char* ReleaseVersion() { return QB_RELEASE_VERSION; }

}  // namespace qb

// How many files, sockets and other handles this process holds open, for
// tests that prove a way out leaves nothing open.
#pragma once

namespace qb::testing {

int OpenHandleCount();

}  // namespace qb::testing

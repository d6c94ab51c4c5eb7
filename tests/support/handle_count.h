// How many files, sockets and other handles this process holds open, for
// tests that prove a way out leaves nothing open.
#pragma once

namespace qb::test {

int OpenHandleCount();

}  // namespace qb::test

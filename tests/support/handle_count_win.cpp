#include <windows.h>

#include "support/handle_count.h"

namespace qb::test {

int OpenHandleCount() {
  DWORD n = 0;
  GetProcessHandleCount(GetCurrentProcess(), &n);
  return static_cast<int>(n);
}

}  // namespace qb::test

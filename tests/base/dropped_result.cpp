// Compiled by the test dropped_result_refused, which passes only when the
// compiler refuses the dropped results below.
#include "base/error.h"

qb::Result<void> Save();
qb::Result<int> Count();

void DropsBoth() {
  Save();
  Count();
}

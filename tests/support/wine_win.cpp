#include <windows.h>

#include "support/wine.h"

namespace qb::test {

// Wine's ntdll exports its version; Windows' doesn't.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qb::test

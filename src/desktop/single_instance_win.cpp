// One instance per user session: a named mutex, and a second launch that
// hands itself over to the window of the first one.
#include <chrono>

#include "base/format.h"
#include "base/win_util.h"
#include "desktop/platform_win.h"

namespace qb::desktop::win_platform {

Result<bool> WinPlatform::becomeFirstInstance() {
  const std::wstring name = L"Local\\" + class_name_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    if (mutex_ && error != ERROR_ALREADY_EXISTS) return true;
    if (!mutex_ && error != ERROR_ACCESS_DENIED) {  // denied: held by an elevated instance
      return Fail(Errorf("applicatie registreren: %s", win::SystemMessage(error)));
    }
    mutex_.reset();
    if (HWND first = FindWindowW(class_name_.c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(first, &pid);
      AllowSetForegroundWindow(pid);  // this launch came from the user
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(first, kShowMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0 && answer == 1) {
        return false;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(errors::New("Quillbark draait al, maar antwoordt niet"));
    }
    Sleep(100);
  }
}

}  // namespace qb::desktop::win_platform

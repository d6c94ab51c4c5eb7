// The clipboard of the Windows desktop shell, and the system's opener for web
// addresses and files.
#include <windows.h>
// After windows.h:
#include <objbase.h>

#include <cstring>

#include "base/format.h"
#include "base/win_util.h"
#include "core/logging/log.h"
#include "desktop/platform_win.h"

namespace qb::desktop::win_platform {

void WinPlatform::SetClipboard(const std::string& text) {
  const std::wstring w = win::Widen(text);
  // Another program may hold the clipboard for a moment.
  bool open = false;
  for (int attempt = 0; attempt < 20 && !open; ++attempt) {
    open = OpenClipboard(hwnd_) != 0;
    if (!open) Sleep(25);
  }
  if (!open) {
    Logf("klembord niet beschikbaar: %s", win::SystemMessage(GetLastError()));
    return;
  }
  EmptyClipboard();
  const std::size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(memory)) {
      std::memcpy(p, w.c_str(), bytes);
      GlobalUnlock(memory);
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

Result<void> WinPlatform::Open(const std::string& what) {
  const std::wstring file = win::Widen(what);
  // Called from any thread: the shell wants COM on the calling one.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL opened = ShellExecuteExW(&info);
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (opened) return {};
  const std::string message = Sprintf("kan %s niet openen: %s", what, win::SystemMessage(error));
  // No application for the type: the error, or the old-style code that
  // some shells leave in hInstApp.
  const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
  if (error == ERROR_NO_ASSOCIATION || code == SE_ERR_NOASSOC) return Fail(Error::Typed(NoApplication{}, message));
  return Fail(errors::New(message));
}

}  // namespace qb::desktop::win_platform

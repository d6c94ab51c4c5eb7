// The dialogs of the Windows desktop shell: task dialogs where the common
// controls 6 are there, message boxes otherwise.
#include "base/os.h"
#include "base/win_util.h"
#include "desktop/platform_win.h"

namespace qb::desktop::win_platform {
namespace {

constexpr int kTaskDialogButtonBase = 100;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect from the common controls 6 that the manifest selects;
// looked up at run time so that the program still starts without them.
TaskDialogIndirectFn taskDialog() {
  static const TaskDialogIndirectFn fn = [] {
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    if (comctl == nullptr) return TaskDialogIndirectFn{};
    return reinterpret_cast<TaskDialogIndirectFn>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
  }();
  return fn;
}

}  // namespace

DialogChoice WinPlatform::Question(const std::string& title, const std::string& message,
                                   const std::vector<std::string>& buttons, int default_button) {
  const std::wstring wtitle = win::Widen(title);
  const std::wstring wmessage = win::Widen(message);
  if (TaskDialogIndirectFn show = taskDialog()) {
    std::vector<std::wstring> labels;
    labels.reserve(buttons.size());
    for (const std::string& b : buttons) labels.push_back(win::Widen(b));
    std::vector<TASKDIALOG_BUTTON> list;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      list.push_back({kTaskDialogButtonBase + static_cast<int>(i), labels[i].c_str()});
    }
    TASKDIALOGCONFIG config = dialogConfig(wtitle, wmessage);
    config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszMainIcon = TD_WARNING_ICON;
    config.cButtons = static_cast<UINT>(list.size());
    config.pButtons = list.data();
    config.nDefaultButton = kTaskDialogButtonBase + default_button;
    int pressed = 0;
    if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) {
      const int index = pressed - kTaskDialogButtonBase;
      return index >= 0 && index < static_cast<int>(buttons.size()) ? index : -1;
    }
  }
  // Without the common controls 6: the first button is OK, the rest Cancel.
  const UINT flags = MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | (default_button == 1 ? MB_DEFBUTTON2 : 0U);
  return MessageBoxW(hwnd_, wmessage.c_str(), wtitle.c_str(), flags) == IDOK ? 0 : -1;
}

void WinPlatform::ErrorDialog(const std::string& title, const std::string& message) {
  const std::wstring wtitle = win::Widen(title);
  const std::wstring wmessage = win::Widen(message);
  if (TaskDialogIndirectFn show = taskDialog()) {
    TASKDIALOGCONFIG config = dialogConfig(wtitle, wmessage);
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszMainIcon = TD_ERROR_ICON;
    if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
  }
  MessageBoxW(hwnd_, wmessage.c_str(), wtitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void WinPlatform::ReportFatal(const std::string& line) {
  // A GUI program has a standard error only when its starter gave it one.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) {
    (void)os::WriteStderr(line);
    return;
  }
  MessageBoxW(nullptr, win::Widen(line).c_str(), L"Quillbark", MB_OK | MB_ICONERROR);
}

void WinPlatform::PrintText(const std::string& text) {
  // Started from a console or with its output redirected: there; from
  // elsewhere, in a message box.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
    (void)os::WriteStdout(text);
    return;
  }
  MessageBoxW(nullptr, win::Widen(text).c_str(), L"Quillbark", MB_OK | MB_ICONINFORMATION);
}

TASKDIALOGCONFIG WinPlatform::dialogConfig(const std::wstring& title, const std::wstring& message) const {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = hwnd_;
  config.hInstance = GetModuleHandleW(nullptr);
  config.pszWindowTitle = title.c_str();
  config.pszContent = message.c_str();
  return config;
}

}  // namespace qb::desktop::win_platform

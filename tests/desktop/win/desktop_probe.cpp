// Looks at and pokes the desktop program under Wine for the desktop test:
//   window <title>           exit 0 when a visible top-level window has that title
//   mouse <x> <y> left|right a click at a point of the screen
//   menu-shown               exit 0 when a popup menu is open
//   last-menu-item           a click on the last item of the open menu
//   minimise <title>         minimises the window of that title
//   minimised <title>        exit 0 when the window of that title is minimised
//   key escape               a key press
//   close <title>            asks the window of that title to close
//   click <title> <label>    presses the button of that label in a dialog
//   texts <title>            the texts of a dialog's parts, one a line
//   command <id>             chooses the tray menu's item of that id, as the menu does
//   end                      asks the program's own window to close, as "end task" does
//   clipboard                the clipboard's text
//   tree                     lists the windows, for a failure's report
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

#include "base/os.h"
#include "base/win_util.h"

namespace {

HWND topLevel(const std::wstring& title) {
  struct Search {
    std::wstring title;
    HWND found;
  } search{title, nullptr};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        GetWindowTextW(w, text, 256);
        if (IsWindowVisible(w) != 0 && s->title == text) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND child(HWND parent, const std::wstring& label) {
  struct Search {
    std::wstring label;
    HWND found;
  } search{label, nullptr};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        GetWindowTextW(w, text, 256);
        if (s->label == text) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A window's class, title, visibility and place, for the tree.
std::string describe(HWND w) {
  wchar_t cls[128] = {};
  wchar_t text[128] = {};
  GetClassNameW(w, cls, 128);
  GetWindowTextW(w, text, 128);
  RECT r{};
  GetWindowRect(w, &r);
  return qb::win::Narrow(cls) + " [" + qb::win::Narrow(text) + "] " + (IsWindowVisible(w) != 0 ? "shown " : "hidden ") +
         std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A real click at a point of the screen, through the input queue.
int click(int x, int y, bool right) {
  SetCursorPos(x, y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  return SendInput(2, in, sizeof(INPUT)) == 2 ? 0 : 1;
}

// The program's own hidden window, which owns the tray icon.
HWND programWindow() { return FindWindowW(L"nl.quillbark.Desktop", nullptr); }

int printClipboard() {
  if (OpenClipboard(nullptr) == 0) return 1;
  int status = 1;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      std::printf("%s\n", qb::win::Narrow(text).c_str());
      GlobalUnlock(data);
      status = 0;
    }
  }
  CloseClipboard();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qb::os::Args(argc, argv);
  const std::string verb = args.empty() ? "" : args[0];
  if (verb == "window" && args.size() == 2) return topLevel(qb::win::Widen(args[1])) != nullptr ? 0 : 1;
  if (verb == "mouse" && args.size() == 4) return click(std::stoi(args[1]), std::stoi(args[2]), args[3] == "right");
  if (verb == "menu-shown") {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) != 0 ? 0 : 1;
  }
  if (verb == "minimise" && args.size() == 2) {
    HWND w = topLevel(qb::win::Widen(args[1]));
    return w != nullptr && ShowWindow(w, SW_MINIMIZE) >= 0 ? 0 : 1;
  }
  if (verb == "minimised" && args.size() == 2) {
    HWND w = topLevel(qb::win::Widen(args[1]));
    return w != nullptr && IsIconic(w) != 0 ? 0 : 1;
  }
  if (verb == "last-menu-item") {
    // The last item of the open popup menu, a few pixels above its edge.
    HWND menu = FindWindowW(L"#32768", nullptr);
    RECT r{};
    if (menu == nullptr || IsWindowVisible(menu) == 0 || GetWindowRect(menu, &r) == 0) return 1;
    return click((r.left + r.right) / 2, r.bottom - 8, false);
  }
  if (verb == "key" && args.size() == 2 && args[1] == "escape") {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_ESCAPE;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof(INPUT)) == 2 ? 0 : 1;
  }
  if (verb == "close" && args.size() == 2) {
    HWND w = topLevel(qb::win::Widen(args[1]));
    return w != nullptr && PostMessageW(w, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
  }
  if (verb == "click" && args.size() == 3) {
    HWND dialog = topLevel(qb::win::Widen(args[1]));
    HWND button = dialog != nullptr ? child(dialog, qb::win::Widen(args[2])) : nullptr;
    return button != nullptr && PostMessageW(button, BM_CLICK, 0, 0) != 0 ? 0 : 1;
  }
  if (verb == "texts" && args.size() == 2) {
    HWND dialog = topLevel(qb::win::Widen(args[1]));
    if (dialog == nullptr) return 1;
    EnumChildWindows(
        dialog,
        [](HWND w, LPARAM) -> BOOL {
          wchar_t text[1024] = {};
          GetWindowTextW(w, text, 1024);
          if (text[0] != L'\0') std::printf("%s\n", qb::win::Narrow(text).c_str());
          return TRUE;
        },
        0);
    return 0;
  }
  if (verb == "command" && args.size() == 2) {
    HWND w = programWindow();
    return w != nullptr && PostMessageW(w, WM_COMMAND, 1000 + std::stoi(args[1]), 0) != 0 ? 0 : 1;
  }
  if (verb == "end") {
    HWND w = programWindow();
    return w != nullptr && PostMessageW(w, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
  }
  if (verb == "clipboard") return printClipboard();
  if (verb == "tree") {
    EnumWindows(
        [](HWND w, LPARAM) -> BOOL {
          std::printf("%s\n", describe(w).c_str());
          EnumChildWindows(
              w,
              [](HWND c, LPARAM) -> BOOL {
                std::printf("  %s\n", describe(c).c_str());
                return TRUE;
              },
              0);
          return TRUE;
        },
        0);
    return 0;
  }
  return 2;
}

// The tray icon of the Windows desktop shell and its menu, built afresh each
// time it opens. Explorer's "TaskbarCreated" and a retry timer bring the icon
// back when the tray was not there for it.
#include <algorithm>
#include <cwchar>
#include <iterator>

#include "base/win_util.h"
#include "desktop/icons.h"
#include "desktop/platform_win.h"

namespace qb::desktop::win_platform {

void WinPlatform::CreateTray(const TraySettings& settings) {
  menu_ = settings.menu;
  on_left_click_ = settings.on_left_click;
  click_item_ = settings.click_item;
  on_no_tray_ = settings.on_no_tray;
  no_tray_wait_ = settings.no_tray_wait;
  tooltip_ = win::Widen(settings.tooltip);
  icon_ = iconFor(settings.icon_png);
  tray_wanted_ = true;
  addTray();
}

void WinPlatform::SetTrayIcon(const std::string& png) {
  icon_ = iconFor(png);
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_ICON;
  nid.hIcon = icon_;
  modifyTray(nid);
}

void WinPlatform::SetTrayTooltip(const std::string& text) {
  tooltip_ = win::Widen(text);
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  copyTip(nid);
  modifyTray(nid);
}

void WinPlatform::SetMenuLabel(int id, const std::string& label) {
  for (MenuItem& item : menu_) {
    if (item.id == id) item.label = label;
  }
}

void WinPlatform::SetMenuChecked(int id, bool checked) {
  for (MenuItem& item : menu_) {
    if (item.id == id) item.checked = checked;
  }
}

// The menu is built afresh each time it opens.
void WinPlatform::RefreshMenu() {}

NOTIFYICONDATAW WinPlatform::trayData() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kTrayId;
  return nid;
}

void WinPlatform::copyTip(NOTIFYICONDATAW& nid) const {
  std::size_t n = std::min(tooltip_.size(), std::size(nid.szTip) - 1);
  // Never end on half a character.
  if (n > 0 && n < tooltip_.size() && tooltip_[n - 1] >= 0xD800 && tooltip_[n - 1] <= 0xDBFF) --n;
  std::wmemcpy(nid.szTip, tooltip_.c_str(), n);
  nid.szTip[n] = L'\0';
}

void WinPlatform::addTray() {
  NOTIFYICONDATAW nid = trayData();
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = icon_;
  copyTip(nid);
  // At log-on Explorer's tray may not be there yet: "TaskbarCreated"
  // brings the icon once it is.
  // An add that timed out may still have worked: then a modify does.
  // The user is told once the tray has been missing for the wait: at log-on
  // Explorer's tray often comes seconds after the programs that start with
  // it.
  if (Shell_NotifyIconW(NIM_ADD, &nid) == 0 && Shell_NotifyIconW(NIM_MODIFY, &nid) == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!tray_retrying_) tray_missing_since_ = now;
    if (!told_no_tray_ && now - tray_missing_since_ >= no_tray_wait_) {
      told_no_tray_ = true;
      if (on_no_tray_) on_no_tray_();
    }
    tray_retrying_ = true;
    SetTimer(hwnd_, kTrayTimer, 2000, nullptr);
    return;
  }
  tray_retrying_ = false;
  KillTimer(hwnd_, kTrayTimer);
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
}

void WinPlatform::modifyTray(NOTIFYICONDATAW& nid) {
  if (tray_wanted_) Shell_NotifyIconW(NIM_MODIFY, &nid);
}

HICON WinPlatform::iconFor(const std::string& png) {
  if (auto it = icons_.find(png); it != icons_.end()) return it->second;
  WORD id = 0;
  if (png == embedded::TrayOkPng()) id = kIconOk;
  if (png == embedded::TrayBusyPng()) id = kIconBusy;
  if (png == embedded::TrayErrorPng()) id = kIconError;
  if (png == embedded::TrayWarningPng()) id = kIconWarning;
  const int cx = GetSystemMetrics(SM_CXSMICON);
  const int cy = GetSystemMetrics(SM_CYSMICON);
  HICON icon = nullptr;
  if (id != 0) {
    icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
  }
  // A program without the icon resources (the tests) draws from the PNG.
  if (icon == nullptr && !png.empty()) {
    auto* bits = reinterpret_cast<PBYTE>(const_cast<char*>(png.data()));
    icon = CreateIconFromResourceEx(bits, static_cast<DWORD>(png.size()), TRUE, 0x00030000, cx, cy, LR_DEFAULTCOLOR);
  }
  if (icon != nullptr) icons_[png] = icon;
  return icon;
}

void WinPlatform::trayEvent(UINT event) {
  switch (event) {
    // A click: Windows sends the button's release and then NIN_SELECT,
    // Wine only the release; so the release it is.
    case WM_LBUTTONUP:
    case NIN_KEYSELECT:
      if (on_left_click_) detach(on_left_click_);
      break;
    case WM_CONTEXTMENU:
      showMenu();
      break;
    default:
      break;
  }
}

void WinPlatform::showMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (const MenuItem& item : menu_) {
    if (item.kind == MenuKind::kSeparator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (!item.enabled) flags |= MF_GRAYED;
    if (item.kind == MenuKind::kCheck && item.checked) flags |= MF_CHECKED;
    AppendMenuW(menu, flags, kMenuBase + static_cast<UINT>(item.id), win::Widen(item.label).c_str());
  }
  if (click_item_ != 0) SetMenuDefaultItem(menu, kMenuBase + static_cast<UINT>(click_item_), FALSE);
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if this program's
  // window is in the foreground while it is open.
  SetForegroundWindow(hwnd_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void WinPlatform::chosen(int id) {
  for (MenuItem& item : menu_) {
    if (item.id != id || item.kind == MenuKind::kSeparator || !item.enabled) continue;
    if (item.kind == MenuKind::kCheck) item.checked = !item.checked;
    if (item.action) detach([action = item.action, checked = item.checked] { action(checked); });
    return;
  }
}

}  // namespace qb::desktop::win_platform

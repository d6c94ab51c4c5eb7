// A stand-in for Edge in the desktop test under Wine: records its arguments,
// goes through the private origin's cookie flow the way a browser would,
// then shows a window titled "Quillbark (test)" until it is closed.
//   QB_FAKE_EDGE_LOG: the file it appends its lines to.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/os.h"
#include "base/win_util.h"
#include "core/panel/client.h"

namespace {

// Opened anew for each use and in append mode, so every stretch of lines is added after the
// earlier ones and is in the file once the stream is destroyed. Binary mode keeps "\n" from
// becoming "\r\n" on Windows.
std::ofstream logFile() {
  return std::ofstream(qb::os::Path(qb::os::GetEnv("QB_FAKE_EDGE_LOG").value_or("fake-edge.log")),
                       std::ios::app | std::ios::binary);
}

// An empty cookie means no Cookie header at all, which is how the flow below asks as a stranger.
qb::Result<qb::panel::Answer> get(const std::string& addr, const std::string& target, const std::string& cookie) {
  qb::panel::Request req;
  req.method = "GET";
  req.target = target;
  if (!cookie.empty()) req.headers.emplace_back("Cookie", cookie);
  return qb::panel::Exchange(qb::Context::Background(), addr, req, std::chrono::seconds(10));
}

// The flow of the first address: "" when it went as it should.
std::string cookieFlow(const std::string& app) {
  const std::string scheme = "http://";
  if (!app.starts_with(scheme)) return "the address is not http: " + app;
  const auto slash = app.find('/', scheme.size());
  const std::string addr = app.substr(scheme.size(), slash - scheme.size());
  const std::string target = slash == std::string::npos ? "/" : app.substr(slash);

  auto first = get(addr, target, "");
  if (!first) return "first address: " + first.error().Message();
  // The redirect is checked here and not followed; the page at / is asked for last, with the
  // cookie.
  if (first->status != 303 || first->Header("Location") != std::optional<std::string>("/")) {
    return "first address answered " + std::to_string(first->status);
  }
  std::string cookie = first->Header("Set-Cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));
  if (!cookie.starts_with("quillbark_session=")) return "no session cookie";

  // Asked without the cookie first: the success that follows then shows that the cookie made the
  // difference.
  auto without = get(addr, "/desktop/info", "");
  if (!without || without->status != 403) return "the desktop routes answer without the cookie";
  auto info = get(addr, "/desktop/info", cookie);
  if (!info || info->status != 200 || info->body.find("\"desktop\":true") == std::string::npos) {
    return "/desktop/info with the cookie failed";
  }
  auto page = get(addr, "/", cookie);
  // The tag is left open in the search so that attributes, as in <html lang="nl">, still match.
  if (!page || page->status != 200 || page->body.find("<html") == std::string::npos) return "no page at /";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qb::os::Args(argc, argv);
  std::string app;
  std::string profile;
  {
    // The block closes the log before the cookie flow starts, so the arguments can be read even
    // while its requests are waiting.
    auto log = logFile();
    log << "started pid " << GetCurrentProcessId() << "\n";
    for (const std::string& a : args) {
      log << "arg " << a << "\n";
      // 6 and 16 are the lengths of the two prefixes. If an option is repeated the last one
      // counts; without --app the address stays empty and the flow reports that it is not http.
      if (a.starts_with("--app=")) app = a.substr(6);
      if (a.starts_with("--user-data-dir=")) profile = a.substr(16);
    }
  }
  // Runs before any window exists, so whoever sees the window can already find the outcome in the
  // log. A failure is only logged; the window still opens.
  const std::string flow = cookieFlow(app);
  logFile() << (flow.empty() ? "cookie flow ok" : "cookie flow failed: " + flow) << "\n";

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    // Closing the window destroys it through DefWindowProcW, and this turns that into the WM_QUIT
    // that ends the message loop.
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  wc.lpszClassName = L"QuillbarkFakeEdge";
  RegisterClassExW(&wc);
  // As Chromium does: a message-only window named after the profile, by
  // which the program finds this browser's process.
  WNDCLASSEXW singleton{};
  singleton.cbSize = sizeof singleton;
  // The default procedure, so that only the visible window's end stops the program.
  singleton.lpfnWndProc = DefWindowProcW;
  singleton.hInstance = wc.hInstance;
  singleton.lpszClassName = L"Chrome_MessageWindow";
  RegisterClassExW(&singleton);
  // A child of HWND_MESSAGE is never shown and EnumWindows passes it by; it has to be looked up by
  // class and title. It exists before the visible window does.
  CreateWindowExW(0, singleton.lpszClassName, qb::win::Widen(profile).c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                  wc.hInstance, nullptr);
  CreateWindowExW(0, wc.lpszClassName, L"Quillbark (test)", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 40, 520, 600,
                  nullptr, nullptr, wc.hInstance, nullptr);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; "> 0" ends the loop on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  logFile() << "window closed\n";
  return 0;
}

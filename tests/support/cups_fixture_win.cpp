// Host commands from under Wine: Wine starts a Linux program for
// CreateProcess but gives no handle to wait on, so the command runs in a
// shell that leaves its exit status in a file, and that file is waited for.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/os.h"
#include "base/win_util.h"
#include "support/cups_fixture.h"
#include "support/eventually.h"

namespace qb::test {
namespace {

// A text as one word for the shell.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// One argument for the Windows command line (no quotes or backslashes
// before quotes in our scripts' arguments except inside single quotes).
std::string windowsQuote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string HostPath(std::string_view hostPath) {
  std::string out = "Z:";
  for (const char c : hostPath) out += c == '/' ? '\\' : c;
  return out;
}

Result<void> RunHostCommand(const std::vector<std::string>& argv) {
  Result<std::string> random = os::RandomBytes(8);
  if (!random) return Fail(random.error());
  std::string base = "/tmp/qb-host-command-";
  for (const unsigned char c : *random) base += "0123456789abcdef"[c % 16];
  std::string script;
  for (const std::string& a : argv) script += shellQuote(a) + " ";
  script += ">" + base + ".out 2>&1; echo $? >" + base + ".tmp; mv " + base + ".tmp " + base + ".rc";

  std::wstring line = win::Widen("/bin/sh -c " + windowsQuote(script));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Fail(Errorf("/bin/sh can't be started under Wine: %s", win::SystemMessage(GetLastError())));
  }
  if (pi.hThread != nullptr) CloseHandle(pi.hThread);
  if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);

  std::string rc;
  const bool ended = Eventually(
      [&] {
        std::ifstream in(HostPath(base + ".rc"));
        return in && std::getline(in, rc);
      },
      std::chrono::seconds(60));
  if (!ended) return Fail(Errorf("%s did not end within 60s", argv[0]));
  std::ifstream outFile(HostPath(base + ".out"));
  std::string output((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
  outFile.close();
  DeleteFileW(win::Widen(HostPath(base + ".rc")).c_str());
  DeleteFileW(win::Widen(HostPath(base + ".out")).c_str());
  if (rc != "0") return Fail(Errorf("%s failed (status %s): %s", argv[0], rc, output));
  return {};
}

}  // namespace qb::test

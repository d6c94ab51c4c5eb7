// A stand-in for SumatraPDF in tests: writes the arguments it received to
// "args.bin" beside itself (each followed by a NUL byte), a copy of the
// document, its last argument, to "document.pdf" and the names of the
// privileges that its token holds to "privileges.txt", one a line; then does
// what
// "behaviour.txt" beside it says: "exit N" ends with code N, "hang" never
// ends. Without that file it exits with 0.
#include <windows.h>
// windows.h first: shellapi.h builds on its types.
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string narrow(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring ownDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// Writes through a temporary name, so that a reader never sees half a file.
void writeFile(const std::wstring& path, const std::string& data) {
  const std::wstring tmp = path + L".tmp";
  {
    std::ofstream out(tmp.c_str(), std::ios::binary);
    out << data;
  }
  MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The names of the privileges of this process's token, one a line.
std::string privileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?\n";
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool read = size != 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return "?\n";
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  std::string out;
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    LUID luid = list->Privileges[i].Luid;
    wchar_t name[128];
    DWORD length = 128;
    out += (LookupPrivilegeNameW(nullptr, &luid, name, &length) ? narrow(name) : std::string("?")) + '\n';
  }
  return out;
}

}  // namespace

int main() {
  const std::wstring dir = ownDirectory();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string args;
  for (int i = 0; i < argc; ++i) args += narrow(argv[i]) + '\0';
  if (argc > 1) {
    std::ifstream doc(argv[argc - 1], std::ios::binary);
    writeFile(dir + L"document.pdf",
              std::string(std::istreambuf_iterator<char>(doc), std::istreambuf_iterator<char>()));
  }
  writeFile(dir + L"privileges.txt", privileges());
  writeFile(dir + L"args.bin", args);

  std::ifstream behaviour((dir + L"behaviour.txt").c_str());
  std::string what;
  behaviour >> what;
  if (what == "hang") {
    for (;;) Sleep(INFINITE);
  }
  if (what == "exit") {
    unsigned long code = 0;
    behaviour >> code;
    ExitProcess(static_cast<UINT>(code));
  }
  return 0;
}

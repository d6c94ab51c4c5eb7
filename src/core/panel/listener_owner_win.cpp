// The owners of the listening sockets from the system's TCP tables, and the
// agent service's process from the service manager.
#include <winsock2.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <iphlpapi.h>

#include <vector>

#include "base/win_util.h"
#include "core/panel/listener_trust.h"

namespace qb::panel {
namespace {

using ServiceHandle = win::Owned<SC_HANDLE, &CloseServiceHandle>;

// The service's handle for querying its state; none when it is not
// installed.
ServiceHandle agentService() {
  ServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return {};
  return ServiceHandle(OpenServiceW(scm.get(), L"QuillbarkAgent", SERVICE_QUERY_STATUS));
}

// The running service's process id; 0 when it does not run.
std::uint32_t servicePid() {
  ServiceHandle service = agentService();
  if (!service) return 0;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed)) {
    return 0;
  }
  return status.dwProcessId;
}

// A port as the TCP tables hold it, in network byte order.
int tablePort(DWORD raw) { return static_cast<int>(((raw & 0xFFU) << 8) | ((raw >> 8) & 0xFFU)); }

// The processes listening at port in one family's table; false when the
// table cannot be read.
template <class Table>
bool listenersOf(ULONG family, int port, std::vector<std::uint32_t>& pids) {
  DWORD size = 0;
  std::vector<unsigned char> buf;
  for (int attempt = 0; attempt < 5; ++attempt) {
    buf.resize(size);
    const DWORD rc =
        GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) {
      const auto* table = reinterpret_cast<const Table*>(buf.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (tablePort(table->table[i].dwLocalPort) == port) pids.push_back(table->table[i].dwOwningPid);
      }
      return true;
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

// Wine names no owning process in the TCP table (its server holds every
// socket); there every process runs as the same user.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string userSidOfPid(std::uint32_t pid) {
  if (pid == 0 && underWine()) return win::UserSidOf(GetCurrentProcess());
  win::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  return win::UserSidOf(process.get());
}

}  // namespace

Result<void> CheckListener(const std::string& addr) {
  const auto port = AddressPort(addr);
  if (!port) return Fail(ForeignListener(addr));
  // The service's process before and after the tables: a service that
  // stopped meanwhile may have left its process id to another program.
  const std::uint32_t before = servicePid();
  std::vector<std::uint32_t> pids;
  // A table that cannot be read hides who listens: nobody is trusted then.
  if (!listenersOf<MIB_TCPTABLE_OWNER_PID>(AF_INET, *port, pids) ||
      !listenersOf<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, *port, pids)) {
    return Fail(ForeignListener(addr));
  }
  const std::uint32_t after = servicePid();
  std::vector<WinListener> listeners;
  for (const std::uint32_t pid : pids) listeners.push_back(WinListener{pid, userSidOfPid(pid)});
  if (!TrustedWinListeners(listeners, before, after, win::UserSidOf(GetCurrentProcess()))) {
    return Fail(ForeignListener(addr));
  }
  return {};
}

bool AgentServiceInstalled() { return static_cast<bool>(agentService()); }

}  // namespace qb::panel

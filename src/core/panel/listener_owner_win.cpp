// The owners of the sockets from the system's TCP tables, and the agent
// service's process from the service manager.
#include <winsock2.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <iphlpapi.h>

#include <chrono>
#include <cstring>
#include <thread>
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

TcpState stateOf(DWORD state) {
  switch (state) {
    case MIB_TCP_STATE_LISTEN:
      return TcpState::kListen;
    case MIB_TCP_STATE_SYN_RCVD:
      return TcpState::kSynReceived;
    case MIB_TCP_STATE_ESTAB:
      return TcpState::kEstablished;
    default:
      return TcpState::kOther;
  }
}

SocketEnd endOf(DWORD addr, DWORD port) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &addr, 4);  // in network order already
  return EndOf(bytes, tablePort(port));
}

TcpSocket socketOf(const MIB_TCPROW_OWNER_PID& row) {
  return {endOf(row.dwLocalAddr, row.dwLocalPort), endOf(row.dwRemoteAddr, row.dwRemotePort), stateOf(row.dwState),
          row.dwOwningPid};
}

TcpSocket socketOf(const MIB_TCP6ROW_OWNER_PID& row) {
  return {EndOf(row.ucLocalAddr, tablePort(row.dwLocalPort)), EndOf(row.ucRemoteAddr, tablePort(row.dwRemotePort)),
          stateOf(row.dwState), row.dwOwningPid};
}

// One family's table of that class, owned by their process; false when
// it cannot be read.
template <class Table>
bool readTable(ULONG family, TCP_TABLE_CLASS kind, std::vector<TcpSocket>& out) {
  DWORD size = 0;
  std::vector<unsigned char> buf;
  for (int attempt = 0; attempt < 5; ++attempt) {
    buf.resize(size);
    const DWORD rc = GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family, kind, 0);
    if (rc == NO_ERROR) {
      const auto* table = reinterpret_cast<const Table*>(buf.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) out.push_back(socketOf(table->table[i]));
      return true;
    }
    if (rc != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

// Both families' tables of that class. A dual-stack socket's connection
// from IPv4 may be in either.
bool readTables(TCP_TABLE_CLASS kind, std::vector<TcpSocket>& out) {
  return readTable<MIB_TCPTABLE_OWNER_PID>(AF_INET, kind, out) &&
         readTable<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, kind, out);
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

bool trusted(const std::vector<std::uint32_t>& pids, std::uint32_t service_before, std::uint32_t service_after) {
  std::vector<WinListener> owners;
  for (const std::uint32_t pid : pids) owners.push_back(WinListener{pid, userSidOfPid(pid)});
  return TrustedWinListeners(owners, service_before, service_after, win::UserSidOf(GetCurrentProcess()));
}

}  // namespace

Result<void> CheckListener(const std::string& addr) {
  if (!AddressPort(addr)) return Fail(ForeignListener(addr));
  // The service's process before and after the tables: a service that
  // stopped meanwhile may have left its process id to another program.
  const std::uint32_t before = servicePid();
  std::vector<TcpSocket> sockets;
  // A table that cannot be read hides who listens: nobody is trusted then.
  if (!readTables(TCP_TABLE_OWNER_PID_LISTENER, sockets)) return Fail(ForeignListener(addr));
  const std::uint32_t after = servicePid();
  for (const SocketEnd& target : PanelTargets(addr)) {
    if (!trusted(ReachingListeners(sockets, target), before, after)) return Fail(ForeignListener(addr));
  }
  return {};
}

// The row whose ends are ours swapped is the other end of this very
// connection, and its process the one that listens (or has accepted it):
// while ours is open no other connection has those four, so a listener
// that came after CheckListener cannot pass for the service. A connection
// that the system has not yet entered in its table is looked for again.
Result<void> CheckConnection(const std::string& addr, const SocketEnd& local, const SocketEnd& remote) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint32_t before = servicePid();
    std::vector<TcpSocket> sockets;
    if (!readTables(TCP_TABLE_OWNER_PID_CONNECTIONS, sockets)) return Fail(ForeignListener(addr));
    const std::uint32_t after = servicePid();
    if (const auto pid = PeerOwner(sockets, local, remote)) {
      if (trusted({*pid}, before, after)) return {};
      return Fail(ForeignListener(addr));
    }
  }
  return Fail(ForeignListener(addr));
}

bool AgentServiceInstalled() { return static_cast<bool>(agentService()); }

}  // namespace qb::panel

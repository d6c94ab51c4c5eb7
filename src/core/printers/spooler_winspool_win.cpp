// The spooler through winspool.drv: level-4 listing and raw documents.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/win_util.h"
#include "core/printers/spooler.h"
#include "core/printers/spooler_winspool.h"

namespace qb::printers {
namespace winspool {
namespace {

static_assert(sizeof(printerInfo4) == 24, "PRINTER_INFO_4 takes 24 bytes on 64-bit Windows");
static_assert(sizeof(printerInfo2) == 136, "PRINTER_INFO_2 takes 136 bytes on 64-bit Windows");
static_assert(sizeof(unsigned long) == sizeof(DWORD));

constexpr unsigned long kEnumLocal = 0x2;                             // PRINTER_ENUM_LOCAL
constexpr unsigned long kEnumLocalAndConnections = kEnumLocal | 0x4;  // and PRINTER_ENUM_CONNECTIONS

// winspool.drv from the system directory, loaded once.
struct Library {
  HMODULE module = nullptr;
  DWORD loadError = 0;
};

const Library& library() {
  static const Library lib = [] {
    Library l;
    l.module = LoadLibraryExW(L"winspool.drv", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (l.module == nullptr) l.loadError = GetLastError();
    return l;
  }();
  return lib;
}

// A procedure of the library, looked up once; when it can't be had, the
// reason is left as the last-error code.
struct Proc {
  FARPROC address = nullptr;
  DWORD error = 0;
};

Proc lookUp(const char* name) {
  const Library& lib = library();
  if (lib.module == nullptr) return {nullptr, lib.loadError};
  FARPROC p = GetProcAddress(lib.module, name);
  return {p, p == nullptr ? GetLastError() : 0};
}

// Each thunk binds its procedure at its first call and forwards to it.
template <class Fn>
Fn bound(const Proc& p) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(p.address));
}

#define QB_WINSPOOL_THUNK(Name, Ret, Params, Args)   \
  Ret Name##Thunk Params {                           \
    static const Proc proc = lookUp(#Name);          \
    if (proc.address == nullptr) {                   \
      SetLastError(proc.error);                      \
      return 0;                                      \
    }                                                \
    return bound<decltype(&Name##Thunk)>(proc) Args; \
  }

QB_WINSPOOL_THUNK(EnumPrintersW, int,
                  (unsigned long flags, wchar_t* name, unsigned long level, unsigned char* buffer, unsigned long size,
                   unsigned long* needed, unsigned long* returned),
                  (flags, name, level, buffer, size, needed, returned))
QB_WINSPOOL_THUNK(OpenPrinterW, int, (wchar_t * name, void** handle, void* defaults), (name, handle, defaults))
QB_WINSPOOL_THUNK(ClosePrinter, int, (void* handle), (handle))
QB_WINSPOOL_THUNK(StartDocPrinterW, unsigned long, (void* handle, unsigned long level, unsigned char* docInfo),
                  (handle, level, docInfo))
QB_WINSPOOL_THUNK(EndDocPrinter, int, (void* handle), (handle))
QB_WINSPOOL_THUNK(StartPagePrinter, int, (void* handle), (handle))
QB_WINSPOOL_THUNK(EndPagePrinter, int, (void* handle), (handle))
QB_WINSPOOL_THUNK(WritePrinter, int, (void* handle, void* buffer, unsigned long size, unsigned long* written),
                  (handle, buffer, size, written))

#undef QB_WINSPOOL_THUNK

// The last-error code of the failed call, as a cause.
Error lastError() { return Error(win::SystemMessage(GetLastError())); }

// A NUL-terminated UTF-16 copy of s, or nothing when s holds a NUL.
std::optional<std::wstring> utf16(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  return win::Widen(s);
}

// Runs its clean-up when it goes out of scope: the clean-ups of the steps
// that succeeded run in reverse order on every way out.
template <class F>
class Cleanup {
 public:
  explicit Cleanup(F f) : f_(std::move(f)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() { f_(); }

 private:
  F f_;
};

}  // namespace

const Procs& systemProcs() {
  static const Procs procs{EnumPrintersWThunk, OpenPrinterWThunk,     ClosePrinterThunk,   StartDocPrinterWThunk,
                           EndDocPrinterThunk, StartPagePrinterThunk, EndPagePrinterThunk, WritePrinterThunk};
  return procs;
}

namespace {

std::string text(const wchar_t* s) { return s == nullptr ? std::string() : win::Narrow(s); }

}  // namespace

Result<std::vector<SpoolerQueue>> systemQueues(const Procs& procs) {
  unsigned long needed = 0;
  unsigned long returned = 0;
  procs.EnumPrintersW(kEnumLocalAndConnections, nullptr, 4, nullptr, 0, &needed, &returned);
  if (needed == 0) return std::vector<SpoolerQueue>{};
  std::vector<unsigned char> buffer(needed);
  if (procs.EnumPrintersW(kEnumLocalAndConnections, nullptr, 4, buffer.data(), needed, &needed, &returned) == 0) {
    return Fail(Errorf("EnumPrintersW: %w", lastError()));
  }
  returned = std::min<unsigned long>(returned, static_cast<unsigned long>(buffer.size() / sizeof(printerInfo4)));
  std::vector<SpoolerQueue> queues;
  queues.reserve(returned);
  for (unsigned long i = 0; i < returned; ++i) {
    printerInfo4 record;
    std::memcpy(&record, buffer.data() + i * sizeof(printerInfo4), sizeof record);
    queues.push_back(SpoolerQueue{text(record.PrinterName), PrinterState::kUnknown});
  }
  if (queues.empty()) return queues;

  // The computer's own printers' states; without them the printers are
  // still listed.
  needed = 0;
  procs.EnumPrintersW(kEnumLocal, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return queues;
  buffer.assign(needed, 0);
  if (procs.EnumPrintersW(kEnumLocal, nullptr, 2, buffer.data(), needed, &needed, &returned) == 0) return queues;
  returned = std::min<unsigned long>(returned, static_cast<unsigned long>(buffer.size() / sizeof(printerInfo2)));
  for (unsigned long i = 0; i < returned; ++i) {
    printerInfo2 record;
    std::memcpy(&record, buffer.data() + i * sizeof(printerInfo2), sizeof record);
    const std::string name = text(record.PrinterName);
    for (SpoolerQueue& q : queues) {
      if (q.name == name) q.state = winspoolState(record.Status, record.Attributes);
    }
  }
  return queues;
}

Result<void> printSystem(const Procs& procs, std::string_view name, std::string_view title, std::string_view data) {
  std::optional<std::wstring> printer = utf16(name);
  if (!printer) return Fail(Error("invalid argument"));

  void* handle = nullptr;
  if (procs.OpenPrinterW(printer->data(), &handle, nullptr) == 0) {
    return Fail(Errorf("OpenPrinter %q: %w", name, lastError()));
  }
  Cleanup closePrinter([&] { procs.ClosePrinter(handle); });

  std::optional<std::wstring> docName = utf16(title.empty() ? std::string_view("Quillbark") : title);
  std::wstring datatype = L"RAW";
  docInfo1 doc{docName ? docName->data() : nullptr, nullptr, datatype.data()};
  if (procs.StartDocPrinterW(handle, 1, reinterpret_cast<unsigned char*>(&doc)) == 0) {
    return Fail(Errorf("StartDocPrinter: %w", lastError()));
  }
  Cleanup endDoc([&] { procs.EndDocPrinter(handle); });

  if (procs.StartPagePrinter(handle) == 0) return Fail(Errorf("StartPagePrinter: %w", lastError()));
  Cleanup endPage([&] { procs.EndPagePrinter(handle); });

  if (data.empty()) return {};
  const auto length = static_cast<unsigned long>(data.size());
  unsigned long written = 0;
  if (procs.WritePrinter(handle, const_cast<char*>(data.data()), length, &written) == 0) {
    return Fail(Errorf("WritePrinter: %w", lastError()));
  }
  if (written != length) return Fail(Errorf("WritePrinter: %d van %d bytes geschreven", written, length));
  return {};
}

}  // namespace winspool

// The spooler takes the document into its queue without waiting for the
// printer, but its calls have no time-out of their own: no bound to name.
const Duration kSpoolerPrintBound = Duration::zero();

Result<std::vector<SpoolerQueue>> systemQueues() { return winspool::systemQueues(winspool::systemProcs()); }

Result<void> printSystem(std::string_view name, std::string_view title, std::string_view data) {
  return winspool::printSystem(winspool::systemProcs(), name, title, data);
}

}  // namespace qb::printers

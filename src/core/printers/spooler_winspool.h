// The Windows spooler's procedures as the winspool backend calls them
// (spooler_winspool_win.cpp). The production table binds winspool.drv from
// the system directory; tests hand in a table of fakes to reach failures
// that a real spooler doesn't produce on demand. A failing procedure returns
// 0 and leaves its reason in the thread's last-error code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/printers/spooler.h"

namespace qb::printers::winspool {

// Win64 signatures: BOOL is int, DWORD is unsigned long, HANDLE is void*.
struct Procs {
  int (*EnumPrintersW)(unsigned long flags, wchar_t* name, unsigned long level, unsigned char* buffer,
                       unsigned long size, unsigned long* needed, unsigned long* returned);
  int (*OpenPrinterW)(wchar_t* name, void** handle, void* defaults);
  int (*ClosePrinter)(void* handle);
  unsigned long (*StartDocPrinterW)(void* handle, unsigned long level, unsigned char* docInfo);
  int (*EndDocPrinter)(void* handle);
  int (*StartPagePrinter)(void* handle);
  int (*EndPagePrinter)(void* handle);
  int (*WritePrinter)(void* handle, void* buffer, unsigned long size, unsigned long* written);
};

// winspool.drv's procedures, each bound by name at its first call. When the
// library or a procedure is missing, the call fails with that reason.
const Procs& systemProcs();

// The spooler record DOC_INFO_1 (level 1 of StartDocPrinterW).
struct docInfo1 {
  wchar_t* DocName;
  wchar_t* OutputFile;
  wchar_t* Datatype;
};

// The spooler record PRINTER_INFO_4 (level 4 of EnumPrintersW).
struct printerInfo4 {
  wchar_t* PrinterName;
  wchar_t* ServerName;
  unsigned long Attributes;
};

// The spooler record PRINTER_INFO_2 (level 2 of EnumPrintersW), with the
// pointers that the listing doesn't read left untyped.
struct printerInfo2 {
  wchar_t* ServerName;
  wchar_t* PrinterName;
  void* ShareName;
  void* PortName;
  void* DriverName;
  void* Comment;
  void* Location;
  void* DevMode;
  void* SepFile;
  void* PrintProcessor;
  void* Datatype;
  void* Parameters;
  void* SecurityDescriptor;
  unsigned int Attributes;
  unsigned int Priority;
  unsigned int DefaultPriority;
  unsigned int StartTime;
  unsigned int UntilTime;
  unsigned int Status;
  unsigned int Jobs;
  unsigned int AveragePPM;
};

// The printers by level 4 (the computer's own and its connections, read
// without asking any print server); the states of the computer's own by
// level 2. A connection's state is unknown: asking its server for it can
// wait for a long time on a server that is gone.
Result<std::vector<SpoolerQueue>> systemQueues(const Procs& procs);
Result<void> printSystem(const Procs& procs, std::string_view name, std::string_view title, std::string_view data);

}  // namespace qb::printers::winspool

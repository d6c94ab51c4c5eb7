// quillbark-cups: the agent's way to the CUPS scheduler. The agent and the
// desktop application start it for each listing of the queues, each
// document and each probe, so that libcups and the libraries it brings are
// in memory only for as long as one such call.
//
// Its callers' usage, not a person's:
//   quillbark-cups queues                       one line "STATE NAME" per queue
//   quillbark-cups submit QUEUE FORMAT          on standard input the title's length in
//                                               decimal and a line end, the title, then
//                                               the document
//   quillbark-cups probe                        ends with 0 when the scheduler answers, 2 when not
// A failure ends with 1 and its message on standard output, followed by the
// message of each cause, each after a NUL byte.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/printers/cups_scheduler.h"
#include "core/printers/spooler.h"

namespace {

int failed(const qb::Error& error) {
  for (const qb::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e != &error) std::fputc('\0', stdout);
    std::fputs(e->Message().c_str(), stdout);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it: a document of an agent that was
  // stopped or crashed is not finished behind its back.
  (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
  namespace scheduler = qb::printers::scheduler;
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "queues" && argc == 2) {
    auto queues = scheduler::Queues();
    if (!queues) return failed(queues.error());
    for (const auto& q : *queues) std::fputs(qb::printers::QueueLine(q).c_str(), stdout);
    return 0;
  }
  if (command == "submit" && argc == 4) {
    std::string data;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n > 0) {
        data.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        return failed(qb::Error("het document lezen: " + std::string(std::strerror(errno))));
      }
    }
    const std::size_t line = data.find('\n');
    std::size_t length = 0;
    bool framed = line != std::string::npos && line > 0 && line <= 20;
    for (std::size_t i = 0; framed && i < line; ++i) {
      framed = data[i] >= '0' && data[i] <= '9';
      length = length * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    if (!framed || length > data.size() - line - 1) return failed(qb::Error("het document kwam onvolledig aan"));
    const std::string title = data.substr(line + 1, length);
    data.erase(0, line + 1 + length);
    auto sent = scheduler::Submit(argv[2], title, data, argv[3]);
    if (!sent) return failed(sent.error());
    return 0;
  }
  if (command == "probe" && argc == 2) return scheduler::Answers() ? 0 : 2;
  return failed(qb::Error("gebruik: quillbark-cups queues | submit QUEUE FORMAT | probe"));
}

// quillbark-cups: the agent's way to the CUPS scheduler. The agent and the
// desktop application start it for each listing of the queues, each
// document and each probe, so that libcups and the libraries it brings are
// in memory only for as long as one such call.
//
// Its callers' usage, not a person's:
//   quillbark-cups queues                       one line "STATE NAME" per queue
//   quillbark-cups submit QUEUE FORMAT [TITLE]  the document on standard input
//   quillbark-cups probe                        ends with 0 when the scheduler answers, 2 when not
// A failure ends with 1 and its message on standard output, followed by the
// message of each cause, each after a NUL byte.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/printers/cups_scheduler.h"
#include "core/printers/state.h"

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
  namespace scheduler = qb::printers::scheduler;
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "queues" && argc == 2) {
    auto queues = scheduler::Queues();
    if (!queues) return failed(queues.error());
    for (const auto& q : *queues) std::printf("%s %s\n", std::string(qb::StateWord(q.state)).c_str(), q.name.c_str());
    return 0;
  }
  if (command == "submit" && (argc == 4 || argc == 5)) {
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
    auto sent = scheduler::Submit(argv[2], argc == 5 ? argv[4] : "", data, argv[3]);
    if (!sent) return failed(sent.error());
    return 0;
  }
  if (command == "probe" && argc == 2) return scheduler::Answers() ? 0 : 2;
  return failed(qb::Error("gebruik: quillbark-cups queues | submit QUEUE FORMAT [TITLE] | probe"));
}

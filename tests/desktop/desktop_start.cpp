// The desktop program's start on the fake platform, for tests that start it
// as another account: prints every event of the platform, then the exit
// status.
//   quillbark-desktop-start <config.json>
#include <cstdio>

#include "desktop/desktop.h"
#include "fake_platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "gebruik: quillbark-desktop-start <config.json>\n");
    return 2;
  }
  qb::test::FakePlatform platform;
  qb::test::FakeAutostart autostart;
  const int rc = qb::desktop::RunDesktop({}, argv[1], platform, autostart);
  for (const std::string& e : platform.Events()) std::printf("%s\n", e.c_str());
  std::printf("exit %d\n", rc);
  return 0;
}

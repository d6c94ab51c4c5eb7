// The desktop window's private origin for the browser test: the desktop
// routes of a Desktop with the fake platform, in front of the backend that
// the configuration leads to (the agent that answers at its panel address).
//   quillbark-window-host <config.json>
// Prints "address <first address>" once it listens, then "clipboard <text>"
// and "autostart on|off" as they change; ends when its input closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "base/context.h"
#include "desktop/backend.h"
#include "desktop/desktop.h"
#include "desktop/private_origin.h"
#include "fake_platform.h"

using namespace qb;
using namespace qb::desktop;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "gebruik: quillbark-window-host <config.json>\n");
    return 2;
  }
  auto [root, cancel] = WithCancel(Context::Background());
  auto backend = NewBackend(root, argv[1]);
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().Message().c_str());
    return 1;
  }
  test::FakePlatform platform;
  test::FakeAutostart autostart;
  Desktop d(*backend, platform, autostart);
  auto secret = NewSecret();
  if (!secret) return 1;
  PrivateOrigin origin(d.handler(), *secret);
  std::thread serve([&origin, ctx = root] {
    auto served = ServePrivateOrigin(ctx, origin, [&origin](int port) {
      std::printf("address %s\n", origin.FirstAddress(port).c_str());
      std::fflush(stdout);
    });
    if (!served) std::fprintf(stderr, "%s\n", served.error().Message().c_str());
  });

  std::atomic<bool> done = false;
  std::thread input([&done] {
    while (std::cin.get() != EOF) {
    }
    done = true;
  });
  std::string clipboard;
  bool on = false;
  while (!done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string now;
    {
      std::lock_guard lock(platform.mu);
      now = platform.clipboard;
    }
    if (now != clipboard) std::printf("clipboard %s\n", now.c_str());
    if (autostart.on != on) std::printf("autostart %s\n", autostart.on ? "on" : "off");
    clipboard = now;
    on = autostart.on;
    std::fflush(stdout);
  }
  cancel();
  serve.join();
  input.join();
  return 0;
}

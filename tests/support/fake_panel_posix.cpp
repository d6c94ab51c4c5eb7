// A program that takes a panel address: it listens on HOST:PORT (HOST an
// IPv4 address, 127.0.0.1 when left out), answers every request with a
// status, and appends what it received to LOG, each connection followed by
// a line "--". The foreign-listener tests run it as another user (setpriv),
// as a program of another account on a shared till would.
//   fake-panel PORT LOG [HOST]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("gebruik: fake-panel PORT LOG [HOST]\n", stderr);
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (argc == 4 && ::inet_pton(AF_INET, argv[3], &addr.sin_addr) != 1) {
    std::fputs("fake-panel: ongeldig adres\n", stderr);
    return 2;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::perror("fake-panel");
    return 1;
  }
  std::ofstream(argv[2], std::ios::app).flush();  // listening: the log exists
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string got;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(got.c_str() + at + 16, nullptr, 10);
        want = end + 4 + length;
      }
    }
    std::ofstream(argv[2], std::ios::app) << got << "\n--\n";
    const std::string body = R"({"version":"nep","logged_in":true,"connected":true})";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: quillbark_session=van-ons\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::write(c, answer.data(), answer.size());
    ::close(c);
  }
}

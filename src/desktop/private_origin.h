// The desktop window's own origin where the window is a browser in app mode
// (Windows): a loopback listener on a port the system picks that serves the
// desktop route table to that window alone. The first address handed to the
// browser carries a secret of this launch once; the answer turns it into an
// HttpOnly, SameSite=Strict cookie, and every request without that cookie is
// refused, so no other local user and no web page can reach the routes.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/panel/handler.h"

namespace qb::desktop {

class PrivateOrigin {
 public:
  // routes: the desktop route table; secret: this launch's secret.
  PrivateOrigin(panel::Handler routes, std::string secret);

  // The checks in front of the routes for a listener at that port:
  //   the Host must be "127.0.0.1:<port>";
  //   "GET /?launch=<secret>" sets the cookie and leads to "/";
  //   every other request needs the cookie;
  //   every method but GET also needs "X-Quillbark: 1" and an Origin that is
  //   absent or this origin.
  [[nodiscard]] panel::Handler Handler(int port) const;

  // The address that the window opens first.
  [[nodiscard]] std::string FirstAddress(int port) const;

 private:
  panel::Handler routes_;
  std::string secret_;
};

// A new secret: 32 random bytes in hexadecimal.
Result<std::string> NewSecret();

// Serves origin on 127.0.0.1 at a port the system picks until ctx ends;
// on_listening gets that port.
Result<void> ServePrivateOrigin(const Context& ctx, const PrivateOrigin& origin,
                                const std::function<void(int port)>& on_listening);

}  // namespace qb::desktop

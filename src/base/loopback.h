// Which host names reach this computer itself: the loopback interface, and
// the "every interface" addresses, which a connection also reaches it by.
#pragma once

#include <string_view>

namespace qb {

// localhost (or a name under it, a final dot allowed), 127.0.0.0/8 in any
// form that the system's address parser takes (127.1, 0x7f.0.0.1), ::1 and
// ::ffff:127.x.y.z; an IPv6 host may stand in brackets. Letter case does
// not count.
bool IsLoopbackHost(std::string_view host);

// 0.0.0.0 (0, 0.0) and ::, in brackets or not.
bool IsAnyHost(std::string_view host);

// The host of "host:port" (split at the last colon, brackets kept), or the
// whole text when it has no port: "[::1]:17717" gives "[::1]".
std::string_view HostOf(std::string_view addr);

}  // namespace qb

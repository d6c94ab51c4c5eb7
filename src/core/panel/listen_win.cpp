#include <winsock2.h>

#include "core/panel/listen.h"

namespace qb::panel {

// On Windows SO_REUSEADDR would let another process take the same port;
// exclusive use refuses that.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  BOOL on = TRUE;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    ec = boost::system::error_code(WSAGetLastError(), boost::asio::error::get_system_category());
  }
}

}  // namespace qb::panel

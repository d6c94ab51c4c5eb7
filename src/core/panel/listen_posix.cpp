#include "core/panel/listen.h"

namespace qb::panel {

// A port in TIME_WAIT from the last run may be bound again; a port that
// another process listens on still may not.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace qb::panel

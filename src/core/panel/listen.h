// How a listening socket is set up on each platform.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace qb::panel {

// Sets the options that keep the port to this server alone and let it be
// taken again at once after a restart.
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace qb::panel

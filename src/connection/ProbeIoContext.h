#pragma once

#include <asio/io_context.hpp>

namespace hv::connection {

// The socket side of the probes: one I/O thread for the whole process that runs every probe's socket
// operations. Socket work is posted here; results are posted from here to the main queue.
asio::io_context& probeIoContext();

}  // namespace hv::connection

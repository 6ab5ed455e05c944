/*
 * Runs one io_context on a thread of its own, started by the first caller and shared by later
 * ones; a work guard keeps the loop alive between probes.
 */
#include "connection/ProbeIoContext.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <thread>

namespace hv::connection {
namespace {

class ProbeIo {
  public:
    ProbeIo()
        : guard_(asio::make_work_guard(context_)), thread_([this] {
              ::pthread_setname_np(::pthread_self(), "probe-io");
              context_.run();
          }) {}
    ~ProbeIo() {
        guard_.reset();
        // Ends the loop without waiting for pending operations, so the join cannot hang on a
        // silent server.
        context_.stop();
        thread_.join();
    }
    asio::io_context& context() { return context_; }

  private:
    // Must stay the first member: the guard and the thread use it while they are constructed.
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

}  // namespace

asio::io_context& probeIoContext() {
    static ProbeIo io;
    return io.context();
}

}  // namespace hv::connection

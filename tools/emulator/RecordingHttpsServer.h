#pragma once

#include <openssl/ssl.h>

#include <httplib.h>

#include <optional>
#include <string>

#include "emulator/RecordedRequest.h"

namespace hv::emulator {

// An HTTPS server on cpp-httplib that terminates TLS itself so that it can keep every request's bytes as they
// arrived (header order included), which httplib's parsed request does not keep. Handlers run on the
// connection's thread and can read that request with captureCurrentRequest().
class RecordingHttpsServer : public httplib::Server {
  public:
    RecordingHttpsServer(const std::string& certificatePath, const std::string& keyPath);
    ~RecordingHttpsServer() override;

    bool is_valid() const override { return context_ != nullptr; }

    // Call once per request from a handler (the pre-routing handler): the request being handled on the
    // calling thread as it arrived, with its body (also the body of a GET, which httplib itself does not
    // read). Valid until the next request on this thread.
    static const RecordedRequest* captureCurrentRequest(const httplib::Request& parsed);

  private:
    bool process_and_close_socket(socket_t sock) override;

    SSL_CTX* context_ = nullptr;
};

}  // namespace hv::emulator

#include "platform/http/HttpSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/DescriptorEvents.h"

namespace hv {
namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long millis(Duration d) {
    return static_cast<long>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// What the custom verify callback needs; owned by the SSL_CTX of the connection (freed with it).
struct TrustContext {
    std::shared_ptr<const ServerTrustEvaluator> evaluator;
    std::string host;
};

int trustContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<TrustContext*>(ptr); });
    return index;
}

int verifyWithEvaluator(X509_STORE_CTX* context, void* arg) {
    auto* trust = static_cast<TrustContext*>(arg);
    if (trust && trust->evaluator && trust->evaluator->evaluate(context, trust->host)) {
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

CURLcode installEvaluator(CURL*, void* sslContext, void* arg) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    auto* trust = new TrustContext(*static_cast<const TrustContext*>(arg));
    SSL_CTX_set_ex_data(ctx, trustContextIndex(), trust);
    SSL_CTX_set_cert_verify_callback(ctx, verifyWithEvaluator, trust);
    return CURLE_OK;
}

TransportErrorCode errorCodeFor(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransportErrorCode::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportErrorCode::cannotResolveHost;
        case CURLE_COULDNT_CONNECT:
            return TransportErrorCode::cannotConnect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return TransportErrorCode::serverTrustRefused;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return TransportErrorCode::invalidRequest;
        default:
            return TransportErrorCode::networkFailure;
    }
}

// The host of an http(s) URL, or nothing when the URL cannot be sent.
std::optional<std::string> hostOfUrl(const std::string& url) {
    CURLU* handle = curl_url();
    std::optional<std::string> host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* name = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &name, 0) == CURLUE_OK) {
            const std::string s = scheme;
            if ((s == "https" || s == "http") && name[0] != '\0') host = name;
        }
        curl_free(scheme);
        curl_free(name);
    }
    curl_url_cleanup(handle);
    return host;
}

// The hosts of the last URLs sent, so that a repeated request (a status call, a list refresh) is not parsed
// again on every send.
class HostCache {
  public:
    std::optional<std::string> hostOf(const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& [known, host] : entries_) {
                if (known == url) return host;
            }
        }
        std::optional<std::string> host = hostOfUrl(url);
        if (host) {
            std::lock_guard lock(mutex_);
            entries_[next_] = {url, *host};
            next_ = (next_ + 1) % entries_.size();
        }
        return host;
    }

  private:
    std::mutex mutex_;
    std::array<std::pair<std::string, std::string>, 4> entries_;
    std::size_t next_ = 0;
};

using HeaderList = std::shared_ptr<curl_slist>;

HeaderList headerListOf(const HttpHeaders& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    list = curl_slist_append(list, "Expect:");
    return HeaderList(list, &curl_slist_free_all);
}

using SteadyTime = std::chrono::steady_clock::time_point;

// How long after a finished exchange a host's connection is taken to be still open, so that the next request
// to it is written at once on the sender's thread. A request that finds it closed after all connects anew
// there, which costs the sender a handshake but changes nothing else.
constexpr auto kLiveConnectionWindow = std::chrono::seconds(2);

}  // namespace

// The transfers are driven by curl's socket interface: the session's thread waits on the sockets curl names
// (epoll) and on its timer. The thread runs only while there is such work: it ends when the session is idle
// and the next request starts it again, so an idle session holds no thread. A request to a host whose
// connection is open and idle is written at once by the sender, and its answer is read on the response
// queue's thread where that queue can watch the socket: then no thread hands the answer to another. Any other
// request wakes the session's thread, which connects and reads the answer. Every use of the multi handle
// holds `mutex`.
struct HttpSession::Worker : std::enable_shared_from_this<HttpSession::Worker> {
    struct Transfer {
        HttpRequest request;
        Completion completion;
        MainQueue::Handle queue;
        std::string host;
        HttpResponse response;
        CURL* easy = nullptr;
        HeaderList headerList;
        TrustContext trust;
        // The answer is read on the response queue's thread.
        bool readOnQueue = false;
        // A GET without a body under the default trust evaluation (isPlain).
        bool plain = false;
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    // A socket's watch on a response queue (none: the socket is in the session's epoll set), with the queue
    // and the events it waits for.
    struct SocketWatch {
        std::unique_ptr<MainQueue::Watch> watch;
        MainQueue::Handle queue;
        int events = 0;
    };

    // Transfers that have their answer, handed to their queues once `mutex` is released: the thread that
    // waits for the answer (and may send the next request at once) must not then wait for the lock too.
    using Finished = std::vector<std::unique_ptr<Transfer>>;

    explicit Worker(const HttpSessionConfiguration& configuration) : config(configuration) {
        initCurlOnce();
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = wakeFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &wake);
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Worker::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Worker::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }

    ~Worker() {
        stop();
        for (const IdleHandle& idle : idleHandles) curl_easy_cleanup(idle.easy);
        curl_multi_cleanup(multi);
        ::close(wakeFd);
        ::close(epollFd);
    }

    // Ends the session's thread, then cancels what is in flight (each completes once, with `cancelled`).
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        wake();
        if (thread.joinable()) thread.join();
        Finished answered;
        {
            std::lock_guard lock(mutex);
            takeWaitingAnswers(answered);
            for (auto& [easy, transfer] : active) {
                curl_multi_remove_handle(multi, easy);
                fail(*transfer, TransportErrorCode::cancelled, "cancelled");
                curl_easy_cleanup(easy);
            }
            active.clear();
            sockets.clear();
            parked.clear();
        }
        deliverAll(answered);
    }

    // Answers that have reached their sockets are read (with `mutex` held): the thread that would read one,
    // the session's or a busy response queue's, may not have got to it yet, and it is not cancelled.
    void takeWaitingAnswers(Finished& finished) {
        std::vector<pollfd> waiting;
        for (const auto& [socket, watched] : sockets) waiting.push_back({socket, POLLIN, 0});
        if (waiting.empty() || ::poll(waiting.data(), waiting.size(), 0) <= 0) return;
        for (const pollfd& socket : waiting) {
            if (socket.revents != 0)
                act(socket.fd, MainQueue::readable | (socket.revents & POLLERR ? MainQueue::error : 0));
        }
        completeFinished(finished);
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    // False (leaving the transfer with the caller) when the session no longer takes requests.
    bool start(std::unique_ptr<Transfer>& transfer) {
        Finished finished;
        std::thread retired;
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            Transfer& t = *transfer;
            if (!prepare(t)) return true;
            const bool writeNow = isLiveAndIdle(t.host);
            t.readOnQueue = writeNow;
            ++inFlight[t.host];
            active.emplace(t.easy, std::move(transfer));
            curl_multi_add_handle(multi, t.easy);
            if (writeNow) {
                runTimer();
                completeFinished(finished);
            }
            wakeIfTimerIsEarlier();
            ensureThread(retired);
        }
        joinRetired(retired);
        deliverAll(finished);
        return true;
    }

    // Whether the session's thread has something to wait for (with `mutex` held): a transfer, a timer of
    // curl's, or a socket in the session's epoll set.
    bool needsThread() const {
        if (!active.empty() || timerDeadline) return true;
        return std::any_of(sockets.begin(), sockets.end(),
                           [](const auto& socket) { return !socket.second.watch; });
    }

    // Starts the session's thread when it has ended and there is work for it (with `mutex` held). The ended
    // thread may still be handing out its last answers: the caller joins it once `mutex` is released.
    void ensureThread(std::thread& retired) {
        if (running || stopping || !needsThread()) return;
        running = true;
        retired = std::move(thread);
        thread = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "http-session");
            run();
        });
    }

    static void joinRetired(std::thread& retired) {
        if (!retired.joinable()) return;
        if (retired.get_id() == std::this_thread::get_id()) {
            retired.detach();
        } else {
            retired.join();
        }
    }

    bool isLiveAndIdle(const std::string& host) const {
        const auto used = lastAnswered.find(host);
        if (used == lastAnswered.end() || inFlight.count(host)) return false;
        return std::chrono::steady_clock::now() - used->second < kLiveConnectionWindow;
    }

    // A completion whose queue is gone is dropped (destroyed here, never run).
    static void deliver(Transfer& transfer, HttpResponse response) {
        transfer.queue.post([completion = std::move(transfer.completion),
                             response = std::move(response)]() mutable { completion(std::move(response)); });
    }

    static void deliverAll(Finished& finished) {
        for (auto& transfer : finished) deliver(*transfer, std::move(transfer->response));
        finished.clear();
    }

    static void fail(Transfer& transfer, TransportErrorCode code, std::string message) {
        HttpResponse response;
        response.error = TransportError{code, std::move(message)};
        deliver(transfer, std::move(response));
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        static_cast<Transfer*>(user)->response.body.append(data, size * count);
        return size * count;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->response.headers.clear();  // a new answer (after 100 Continue, for example)
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            transfer->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return size * count;
    }

    // Called by curl (with `mutex` held) for each socket whose interest changes: the socket is watched where
    // the transfer's answer is read, on its response queue or in the session's epoll set. A queue's watch of
    // a connection that curl keeps for the next request stays in place (parked), so that the next request on
    // it does not register the socket again.
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* user, void*) {
        auto* self = static_cast<Worker*>(user);
        auto known = self->sockets.find(socket);
        if (what == CURL_POLL_REMOVE) {
            if (known != self->sockets.end()) {
                if (known->second.watch) {
                    self->parked[socket] = std::move(known->second);
                } else {
                    ::epoll_ctl(self->epollFd, EPOLL_CTL_DEL, socket, nullptr);
                }
                self->sockets.erase(known);
            }
            return 0;
        }
        Transfer* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        const bool onQueue = transfer && transfer->readOnQueue;
        const int events = (what & CURL_POLL_IN ? MainQueue::readable : 0) |
                           (what & CURL_POLL_OUT ? MainQueue::writable : 0);
        epoll_event event{};
        event.events = epollEventsFor(events);
        event.data.fd = socket;
        if (known != self->sockets.end()) {
            if (known->second.watch && onQueue) {
                setEvents(known->second, events);
                return 0;
            }
            if (!known->second.watch && !onQueue) {
                ::epoll_ctl(self->epollFd, EPOLL_CTL_MOD, socket, &event);
                return 0;
            }
            if (!known->second.watch) ::epoll_ctl(self->epollFd, EPOLL_CTL_DEL, socket, nullptr);
            self->sockets.erase(known);
        }
        if (auto kept = self->parked.find(socket); kept != self->parked.end()) {
            SocketWatch watched = std::move(kept->second);
            self->parked.erase(kept);
            if (onQueue && watched.queue.sameQueue(transfer->queue)) {
                setEvents(watched, events);
                self->sockets[socket] = std::move(watched);
                return 0;
            }
        }
        if (onQueue) {
            auto watch =
                transfer->queue.watch(socket, events, [worker = self->weak_from_this(), socket](int ready) {
                    if (auto self = worker.lock()) self->onQueueReadiness(socket, ready);
                });
            if (watch) {
                self->sockets[socket] = SocketWatch{std::move(watch), transfer->queue, events};
                return 0;
            }
            transfer->readOnQueue = false;  // the queue is gone or cannot watch: the session's thread reads
        }
        // A socket closed without a removal (its number taken again) may still be listed.
        if (::epoll_ctl(self->epollFd, EPOLL_CTL_ADD, socket, &event) != 0 && errno == EEXIST)
            ::epoll_ctl(self->epollFd, EPOLL_CTL_MOD, socket, &event);
        self->sockets[socket] = SocketWatch{};
        return 0;
    }

    static void setEvents(SocketWatch& watched, int events) {
        if (watched.events == events) return;
        watched.watch->setEvents(events);
        watched.events = events;
    }

    // Called by curl for each socket it closes (with `mutex` held, or from the worker's destructor): a watch
    // of it, parked or not, ends first, so that a socket that takes its number later is watched anew.
    static int onClose(void* user, curl_socket_t socket) {
        auto* self = static_cast<Worker*>(user);
        self->parked.erase(socket);
        if (auto known = self->sockets.find(socket); known != self->sockets.end()) {
            if (!known->second.watch) ::epoll_ctl(self->epollFd, EPOLL_CTL_DEL, socket, nullptr);
            self->sockets.erase(known);
        }
        return ::close(socket);
    }

    // Hands a socket's readiness to curl (with `mutex` held).
    void act(curl_socket_t socket, int ready) {
        int mask = 0;
        if (ready & MainQueue::readable) mask |= CURL_CSELECT_IN;
        if (ready & MainQueue::writable) mask |= CURL_CSELECT_OUT;
        if (ready & MainQueue::error) mask |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(multi, socket, mask, &running);
    }

    // The session's thread must look again when curl now wants to act before it would wake by itself (with
    // `mutex` held).
    void wakeIfTimerIsEarlier() const {
        if (sleepingUntil && timerDeadline && *timerDeadline < *sleepingUntil) wake();
    }

    // On the response queue's thread: a socket watched there is ready.
    void onQueueReadiness(curl_socket_t socket, int ready) {
        Finished finished;
        std::thread retired;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            const auto known = sockets.find(socket);
            if (known == sockets.end() || !known->second.watch) {
                // A kept connection's socket is ready while no request uses it: the server closed it (or sent
                // what nobody asked for). It is no longer watched; curl finds the connection dead when it
                // would use it next.
                parked.erase(socket);
                return;
            }
            act(socket, ready);
            if (timerDeadline && *timerDeadline <= std::chrono::steady_clock::now()) runTimer();
            completeFinished(finished);
            wakeIfTimerIsEarlier();
            ensureThread(retired);
        }
        joinRetired(retired);
        deliverAll(finished);
    }

    // Called by curl (with `mutex` held): when it next wants to run without a socket event; -1 is never.
    static int onTimer(CURLM*, long milliseconds, void* user) {
        auto* self = static_cast<Worker*>(user);
        if (milliseconds < 0) {
            self->timerDeadline.reset();
        } else {
            self->timerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        }
        return 0;
    }

    // An easy handle from an earlier request (connections and TLS sessions stay with the multi handle), or a
    // new one. True when it is still set up for a plain request (see isPlain) and `plain` asks for one: then
    // only the request's own options are set again.
    bool takeHandle(Transfer& t, bool plain) {
        if (idleHandles.empty()) {
            t.easy = curl_easy_init();
            return false;
        }
        const IdleHandle idle = idleHandles.back();
        idleHandles.pop_back();
        t.easy = idle.easy;
        if (plain && idle.plain) return true;
        curl_easy_reset(t.easy);
        return false;
    }

    void giveBack(CURL* easy, bool plain) {
        if (idleHandles.size() < kIdleHandles) {
            idleHandles.push_back({easy, plain});
        } else {
            curl_easy_cleanup(easy);
        }
    }

    // A GET without a body under the default trust evaluation: most requests (status calls, lists). A handle
    // that served one keeps its options for the next, which sets only what is its own.
    static bool isPlain(const HttpRequest& request, const ServerTrustChoice& choice) {
        return request.method == HttpMethod::get && !request.body &&
               choice.kind == ServerTrustChoice::Kind::defaultEvaluation;
    }

    // Sets up the easy handle; false when the request must not start (the answer has then been delivered).
    bool prepare(Transfer& t) {
        ServerTrustChoice choice =
            config.serverTrust ? config.serverTrust(t.host) : ServerTrustChoice::byDefault();
        if (choice.kind == ServerTrustChoice::Kind::refuse ||
            (choice.kind == ServerTrustChoice::Kind::custom && !choice.evaluator)) {
            fail(t, TransportErrorCode::serverTrustRefused, "server trust refused for " + t.host);
            return false;
        }
        t.plain = isPlain(t.request, choice);
        const bool setUp = takeHandle(t, t.plain);
        CURL* easy = t.easy;
        // The request's own options.
        curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, t.request.acceptsCompression ? "" : "identity");
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        // The same header fields come again and again (every call of one account): their list is built once.
        if (!lastHeaderList || t.request.headers != lastHeaders) {
            lastHeaders = t.request.headers;
            lastHeaderList = headerListOf(t.request.headers);
        }
        t.headerList = lastHeaderList;
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList.get());
        if (setUp) return true;

        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, millis(config.resourceTimeout));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(config.requestTimeout));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(
            easy, CURLOPT_LOW_SPEED_TIME,
            std::max(1L, static_cast<long>(
                             std::chrono::ceil<std::chrono::seconds>(config.requestTimeout).count())));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Worker::onClose);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        if (!config.caBundlePath.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, config.caBundlePath.c_str());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        if (choice.kind == ServerTrustChoice::Kind::custom) {
            t.trust = TrustContext{choice.evaluator, t.host};
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE,
                             0L);  // a resumed session would skip the evaluator
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installEvaluator);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t.trust);
        } else {
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        }

        const auto& body = t.request.body;
        switch (t.request.method) {
            case HttpMethod::get:
                if (body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
                break;
            case HttpMethod::head:
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
                break;
            case HttpMethod::post:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                break;
            default:
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                                 std::string(httpMethodName(t.request.method)).c_str());
        }
        if (body || t.request.method == HttpMethod::post) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body ? body->size() : 0));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : "");
        }
        return true;
    }

    // curl's timer fires once: it sets a new one (onTimer) during the call when it wants to run again.
    void runTimer() {
        timerDeadline.reset();
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }

    // Takes every finished transfer with its answer into `finished` (with `mutex` held).
    void completeFinished(Finished& finished) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result, finished);
        }
    }

    void complete(CURL* easy, CURLcode code, Finished& finished) {
        auto it = active.find(easy);
        if (it == active.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, easy);
        if (auto host = inFlight.find(transfer->host); host != inFlight.end() && --host->second == 0)
            inFlight.erase(host);
        if (code != CURLE_OK) {
            lastAnswered.erase(transfer->host);
            HttpResponse failed;
            failed.error =
                TransportError{errorCodeFor(code),
                               transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code)};
            transfer->response = std::move(failed);
            curl_easy_cleanup(easy);
        } else {
            lastAnswered[transfer->host] = std::chrono::steady_clock::now();
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            giveBack(easy, transfer->plain);
            transfer->response.status = static_cast<int>(status);
        }
        finished.push_back(std::move(transfer));
    }

    // One critical section per turn: what the wait brought, then the next wait's length; the answers are
    // handed on after it.
    void run() {
        std::array<epoll_event, 16> events{};
        int count = 0;
        Finished finished;
        for (;;) {
            // Without a timer of curl's the thread sleeps until a socket, a new request or the end wakes it;
            // with nothing to wait for it ends.
            int timeout = -1;
            bool ended = false;
            {
                std::lock_guard lock(mutex);
                sleepingUntil.reset();
                if (stopping) {
                    running = false;
                    return;
                }
                handleEvents(events.data(), count, finished);
                const auto now = std::chrono::steady_clock::now();
                if (needsThread()) {
                    idleSince.reset();
                } else if (!idleSince) {
                    idleSince = now;
                }
                // Idle for its whole linger: the thread ends, and the next request starts it again.
                ended = idleSince && now - *idleSince >= kIdleLinger;
                if (ended) {
                    running = false;
                    idleSince.reset();
                } else {
                    if (timerDeadline) {
                        const auto left =
                            std::chrono::ceil<std::chrono::milliseconds>(*timerDeadline - now).count();
                        timeout = static_cast<int>(std::clamp<long long>(left, 0, kLongestWait));
                    }
                    if (idleSince) {
                        const auto linger =
                            std::chrono::ceil<std::chrono::milliseconds>(*idleSince + kIdleLinger - now)
                                .count();
                        timeout =
                            static_cast<int>(timeout < 0 ? linger : std::min<long long>(timeout, linger));
                    }
                    sleepingUntil =
                        timeout < 0 ? SteadyTime::max() : now + std::chrono::milliseconds(timeout);
                }
            }
            deliverAll(finished);
            if (ended) return;
            count = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), timeout);
        }
    }

    // Passes the sockets' events and a due timer to curl (with `mutex` held).
    void handleEvents(const epoll_event* events, int count, Finished& finished) {
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = events[static_cast<std::size_t>(i)];
            if (event.data.fd == wakeFd) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd, &ignored, sizeof ignored);
                continue;
            }
            act(event.data.fd, readinessOf(event.events));
        }
        if (timerDeadline && *timerDeadline <= std::chrono::steady_clock::now()) runTimer();
        completeFinished(finished);
    }

    static constexpr int kLongestWait = 1000;  // ms
    // How long the session's thread stays without work before it ends: requests that follow one another
    // (a burst of calls, or a call and its follow-ups) do not each start a thread.
    static constexpr auto kIdleLinger = std::chrono::milliseconds(1000);
    static constexpr std::size_t kIdleHandles = 8;

    const HttpSessionConfiguration config;
    int epollFd = -1;
    int wakeFd = -1;
    std::mutex mutex;
    // Everything below is guarded by `mutex`.
    CURLM* multi = nullptr;
    bool stopping = false;
    bool running = false;  // the session's thread is in its loop
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    // The sockets curl watches: each on a response queue (its watch) or in the session's epoll set (none).
    std::map<curl_socket_t, SocketWatch> sockets;
    // The queues' watches of kept connections that no request uses now (see onSocket).
    std::map<curl_socket_t, SocketWatch> parked;
    struct IdleHandle {
        CURL* easy;
        bool plain;  // still set up for a plain request
    };
    std::vector<IdleHandle> idleHandles;
    std::optional<SteadyTime> timerDeadline;
    // Until when the session's thread waits; none while it is awake (it then looks at the timer itself).
    std::optional<SteadyTime> sleepingUntil;
    // Since when the session's thread has had nothing to wait for; none while it has.
    std::optional<SteadyTime> idleSince;
    std::map<std::string, SteadyTime> lastAnswered;
    std::map<std::string, int> inFlight;
    HttpHeaders lastHeaders;
    HeaderList lastHeaderList;
    HostCache hosts;
    std::thread thread;
};

HttpSession::HttpSession(HttpSessionConfiguration configuration)
    : configuration_(std::move(configuration)), worker_(std::make_shared<Worker>(configuration_)) {}

// The worker may outlive the session for the length of a readiness call on a response queue; stopped, it
// does nothing more.
HttpSession::~HttpSession() {
    worker_->stop();
}

void HttpSession::send(HttpRequest request, Completion completion) {
    std::optional<std::string> host = worker_->hosts.hostOf(request.url);
    if (!host) {
        HttpResponse response;
        response.error =
            TransportError{TransportErrorCode::invalidRequest, "not an http(s) URL: " + request.url};
        completion(std::move(response));
        return;
    }
    auto transfer = std::make_unique<Worker::Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    transfer->queue =
        configuration_.responseQueue ? configuration_.responseQueue->handle() : MainQueue::shared().handle();
    transfer->host = std::move(*host);
    if (!worker_->start(transfer)) {
        HttpResponse response;
        response.error = TransportError{TransportErrorCode::cancelled, "the session was invalidated"};
        transfer->completion(std::move(response));
    }
}

void HttpSession::invalidateAndCancel() {
    worker_->stop();
}

}  // namespace hv

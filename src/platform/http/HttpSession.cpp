#include "platform/http/HttpSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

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

}  // namespace

struct HttpSession::Worker {
    struct Transfer {
        HttpRequest request;
        Completion completion;
        MainQueue::Handle queue;
        std::string host;
        HttpResponse response;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        TrustContext trust;
        char errorBuffer[CURL_ERROR_SIZE] = {};

        ~Transfer() {
            if (easy) curl_easy_cleanup(easy);
            curl_slist_free_all(headerList);
        }
    };

    explicit Worker(const HttpSessionConfiguration& configuration) : config(configuration) {
        initCurlOnce();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
        thread = std::thread([this] { run(); });
    }

    ~Worker() {
        stop();
        curl_multi_cleanup(multi);
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
    }

    // False (leaving the transfer with the caller) when the session no longer takes requests.
    bool enqueue(std::unique_ptr<Transfer>& transfer) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            pending.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi);
        return true;
    }

    // A completion whose queue is gone is dropped (destroyed here, never run).
    static void deliver(Transfer& transfer, HttpResponse response) {
        transfer.queue.post([completion = std::move(transfer.completion),
                             response = std::move(response)]() mutable { completion(std::move(response)); });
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

    // Sets up the easy handle; false when the request must not start (the answer has then been delivered).
    bool prepare(Transfer& t) {
        ServerTrustChoice choice =
            config.serverTrust ? config.serverTrust(t.host) : ServerTrustChoice::byDefault();
        if (choice.kind == ServerTrustChoice::Kind::refuse ||
            (choice.kind == ServerTrustChoice::Kind::custom && !choice.evaluator)) {
            fail(t, TransportErrorCode::serverTrustRefused, "server trust refused for " + t.host);
            return false;
        }
        CURL* easy = t.easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, t.request.acceptsCompression ? "" : "identity");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, millis(config.resourceTimeout));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(config.requestTimeout));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(
            easy, CURLOPT_LOW_SPEED_TIME,
            std::max(1L, static_cast<long>(
                             std::chrono::ceil<std::chrono::seconds>(config.requestTimeout).count())));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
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

        for (const auto& [name, value] : t.request.headers) {
            // "Name;" is curl's way of sending a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headerList = curl_slist_append(t.headerList, line.c_str());
        }
        t.headerList = curl_slist_append(t.headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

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

    void complete(CURL* easy, CURLcode code) {
        auto it = active.find(easy);
        if (it == active.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, easy);
        if (code != CURLE_OK) {
            const std::string message =
                transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code);
            fail(*transfer, errorCodeFor(code), message);
            return;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer->response.status = static_cast<int>(status);
        deliver(*transfer, std::move(transfer->response));
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                incoming.swap(pending);
            }
            for (auto& transfer : incoming) {
                if (!prepare(*transfer)) continue;
                CURL* easy = transfer->easy;
                active.emplace(easy, std::move(transfer));
                curl_multi_add_handle(multi, easy);
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(multi, easy);
            fail(*transfer, TransportErrorCode::cancelled, "cancelled");
        }
        active.clear();
        std::lock_guard lock(mutex);
        for (auto& transfer : pending) fail(*transfer, TransportErrorCode::cancelled, "cancelled");
        pending.clear();
    }

    const HttpSessionConfiguration& config;
    CURLM* multi = nullptr;
    std::mutex mutex;
    bool stopping = false;
    std::deque<std::unique_ptr<Transfer>> pending;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::thread thread;
};

HttpSession::HttpSession(HttpSessionConfiguration configuration)
    : configuration_(std::move(configuration)), worker_(std::make_unique<Worker>(configuration_)) {}

HttpSession::~HttpSession() = default;

void HttpSession::send(HttpRequest request, Completion completion) {
    const std::optional<std::string> host = hostOfUrl(request.url);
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
    transfer->host = *host;
    if (!worker_->enqueue(transfer)) {
        HttpResponse response;
        response.error = TransportError{TransportErrorCode::cancelled, "the session was invalidated"};
        transfer->completion(std::move(response));
    }
}

void HttpSession::invalidateAndCancel() {
    worker_->stop();
}

}  // namespace hv

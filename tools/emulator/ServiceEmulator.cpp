/*
 * Imitates the web service a VPN client talks to, keeping accounts, tokens and scripted answers in
 * memory. start() installs one pre-routing handler that captures each request, passes it to
 * handle() and converts the resulting Reply into the HTTP response, so httplib's own routing is
 * not used. handle() logs the request, tries scripts first, then the dedicated-IP, support,
 * client-service and banner handlers, and finally handleApi. Requests run on several threads:
 * mutex_ guards the log, scripts, accounts and tokens, and handle() releases it before handleDip
 * or handleApi takes it again.
 */
#include "emulator/ServiceEmulator.h"

#include <openssl/rand.h>
#include <zlib.h>
#include <cstdio>

#include "emulator/BannerPages.h"
#include "emulator/RecordingHttpsServer.h"

namespace hv::emulator {
namespace {

// handle() strips this prefix by its length of four characters, so the two must change together.
constexpr const char* kPrefix = "/hv/";

// Like a production front end: answers shorter than this go out as they are, compression would not pay.
constexpr std::size_t kMinCompressedSize = 1024;

// The gzip form of `body`, or nothing when zlib fails.
std::optional<std::string> gzipped(const std::string& body) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes actually written.
    out.resize(stream.total_out);
    // Runs before the result is checked, so the zlib state is released on failure too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// A plain substring search; quality values in the header are not evaluated.
bool offersGzip(const RecordedRequest& request) {
    const auto offered = request.header("Accept-Encoding");
    return offered && offered->find("gzip") != std::string::npos;
}

std::string trim(std::string s) {
    // For a string of blanks both searches return npos: this erase empties it, and the next one
    // then starts at npos + 1, which is 0.
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

// `OAuth k="v", k2="v2"` → {k: v, k2: v2}; tolerant of the spacing around the commas.
std::map<std::string, std::string> oauthParameters(const std::string& header) {
    std::map<std::string, std::string> params;
    if (header.rfind("OAuth ", 0) != 0) return params;
    std::string rest = header.substr(6);
    size_t start = 0;
    while (start < rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        const std::string part = trim(rest.substr(start, comma - start));
        // Splits at the first '=', so further ones remain in the value. A part without '=' is
        // skipped.
        const size_t eq = part.find('=');
        if (eq != std::string::npos) {
            std::string value = part.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // Values stay percent-encoded, which is why the signature checks look for "%26". A
            // repeated name keeps its last value.
            params[trim(part.substr(0, eq))] = value;
        }
        start = comma + 1;
    }
    return params;
}

// Both coordinates must be present and numeric; otherwise the caller gets none, and the lists are
// built without a user position.
std::optional<std::pair<double, double>> coordinates(const RecordedRequest& r) {
    auto lat = r.queryValue("filter_user_latitude"), lon = r.queryValue("filter_user_longitude");
    if (!lat || !lon) return std::nullopt;
    try {
        return std::pair{std::stod(*lat), std::stod(*lon)};
    } catch (...) {
        return std::nullopt;
    }
}

// Parameters of a request from its query and, for a JSON or form body, from the body.
nlohmann::json parameters(const RecordedRequest& r) {
    nlohmann::json params = nlohmann::json::object();
    // A repeated query name keeps its last value here, whereas queryValue returns the first.
    for (const auto& [k, v] : r.query) params[k] = v;
    if (r.body.empty()) return params;
    // Parsing without exceptions yields a discarded value for malformed JSON; that is not an
    // object, so the body is then tried as a form.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_object()) {
        // Body fields replace query parameters of the same name.
        params.update(body);
    } else if (auto form = parseRequestHead("X /?" + r.body + " HTTP/1.1\r\n\r\n")) {
        for (const auto& [k, v] : form->query) params[k] = v;
    }
    return params;
}

// Gives JSON and form input the same shape: the number 1 and the string "1" both become "1". A
// missing key gives an empty string, so callers cannot tell it from an empty value.
std::string text(const nlohmann::json& params, const char* key) {
    auto it = params.find(key);
    if (it == params.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// What the handlers return instead of touching httplib's response. Replies are built by position
// in braces, so the order of the fields matters.
struct ServiceEmulator::Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};

    static Reply json(int status, const nlohmann::json& body) {
        return {status, body.dump(), "application/json", {}, {}};
    }
    static Reply text(int status, std::string body) {
        return {status, std::move(body), "text/plain", {}, {}};
    }
};

ServiceEmulator::ServiceEmulator(EmulatorOptions options)
    : options_(std::move(options)),
      support_(options_.received),
      clientServices_(options_.clientServices),
      signIns_(options_.vpnSignInsPath),
      dedicatedIPs_(options_.dedicatedIPs) {
    // The demo user's name also serves as the e-mail address. nextId_ numbers accounts and devices
    // from one counter, so their ids do not collide.
    accounts_[options_.demoUser] =
        Account{nextId_++, options_.demoUser, options_.demoPassword, options_.demoUser};
    // Redirecting the servers needs both the name and the address; with just one of them the
    // generated values stay.
    if (!options_.serverDnsName.empty() && !options_.serverIp.empty())
        data_.pointServersAt(options_.serverDnsName, options_.serverIp);
    data_.setOpenVpnTcpPort(options_.openVpnTcpPort);
    // No token exists yet, so this publishes an empty list.
    publishSignIns();
}

// Passes on the complete set of tokens and secrets, so it must run after each change to tokens_.
// It takes no lock itself: handleApi calls it with mutex_ held, and the constructor runs before
// there is a server thread. A failure is only printed, and the request still succeeds.
void ServiceEmulator::publishSignIns() const {
    std::vector<std::pair<std::string, std::string>> signIns;
    for (const auto& [token, t] : tokens_) signIns.emplace_back(token, t.secret);
    if (!signIns_.publish(signIns))
        std::fprintf(stderr, "emulator: cannot write %s\n", options_.vpnSignInsPath.c_str());
}

ServiceEmulator::~ServiceEmulator() {
    // Joins the listening thread before the members its handler uses are destroyed.
    stop();
}

// Returns true once the server accepts connections. Binding happens on the calling thread, so a
// port that is taken is reported here and port_ is known before the listener starts.
bool ServiceEmulator::start() {
    server_ = std::make_unique<RecordingHttpsServer>(options_.certificatePath, options_.keyPath);
    if (!server_->is_valid()) return false;
    server_->set_pre_routing_handler([this](const httplib::Request& parsed, httplib::Response& response) {
        const RecordedRequest* request = RecordingHttpsServer::captureCurrentRequest(parsed);
        // Nothing could be parsed from the recorded bytes, so the request is refused before it
        // reaches the log.
        if (!request) {
            response.status = 400;
            return httplib::Server::HandlerResponse::Handled;
        }
        Reply reply = handle(*request);
        // Sleeps after handle() has released mutex_, so a scripted delay holds up this connection
        // only.
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        response.status = reply.status;
        for (const auto& [k, v] : reply.headers) response.set_header(k, v);
        // A body of 1023 bytes goes out plain, one of 1024 is compressed if the client offers
        // gzip. When compression fails, the plain body is still in place.
        if (reply.body.size() >= kMinCompressedSize && offersGzip(*request)) {
            if (auto compressed = gzipped(reply.body)) {
                reply.body = std::move(*compressed);
                response.set_header("Content-Encoding", "gzip");
            }
        }
        // An empty body, as in the 204 answer, is sent without a content type.
        if (!reply.body.empty()) response.set_content(reply.body, reply.contentType.c_str());
        return httplib::Server::HandlerResponse::Handled;
    });
    // Port 0 lets the system choose a free one; a failed bind leaves a value that is not positive.
    port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                               : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to about two seconds for the listener. If it is still not running then, start()
    // reports failure and stop() joins the thread.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_->is_running();
}

// The order matters: stopping makes the listen call return, the join waits for that, and only then
// is the server destroyed. A repeated call finds neither server nor thread and does nothing.
void ServiceEmulator::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

// Uses the port actually bound, so the result is meaningful only after start() has succeeded.
std::string ServiceEmulator::hostAndPort() const {
    return options_.host + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> ServiceEmulator::requests() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can read it while further requests arrive.
    return log_;
}

void ServiceEmulator::clearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Queues an answer that takes precedence over the regular handlers. An empty method matches every
// method. A path starting with '/' is compared with the full request path, another one with the
// part behind the prefix. A positive `times` is a countdown; zero or less keeps the script until
// clearScripts().
void ServiceEmulator::script(const std::string& method, const std::string& path, ScriptedAnswer answer,
                             int times) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(Script{method, path, std::move(answer), times});
}

void ServiceEmulator::rateLimit(const std::string& path, int retryAfterSeconds, int times) {
    // The empty method limits the path for every method. No lock is taken here because script()
    // takes it.
    script("", path,
           ScriptedAnswer{429, {{"Retry-After", std::to_string(retryAfterSeconds)}}, "Too Many Requests", {}},
           times);
}

void ServiceEmulator::setDedicatedIP(const std::string& token, nlohmann::json record) {
    std::lock_guard lock(mutex_);
    dedicatedIPs_[token] = std::move(record);
}

void ServiceEmulator::clearScripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

// Appends 16 random bytes as 32 hex digits, high half first, so the prefix "tok" gives 35
// characters.
std::string ServiceEmulator::newToken(const char* prefix) {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    std::string out = prefix;
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : bytes) out += hex[b >> 4], out += hex[b & 15];
    return out;
}

ServiceEmulator::Reply ServiceEmulator::handle(const RecordedRequest& request) {
    // "/hv/users/me" becomes "users/me". A path outside the prefix becomes empty, which ends in
    // the 404 below unless another handler answers first.
    const std::string path = request.path.rfind(kPrefix, 0) == 0 ? request.path.substr(4) : std::string();
    {
        std::lock_guard lock(mutex_);
        // Logged before anything is decided, so scripted and refused requests show up in
        // requests() as well.
        log_.push_back(request);
        // The oldest matching script wins; later ones for the same path get their turn once it is
        // used up.
        for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
            const bool pathMatches =
                it->path.rfind('/', 0) == 0 ? it->path == request.path : it->path == path;
            if (!pathMatches || (!it->method.empty() && it->method != request.method)) continue;
            // The reply is copied first because the erase below invalidates `it`.
            Reply reply{it->answer.status, it->answer.body, "text/plain", it->answer.headers,
                        it->answer.delay};
            // With `times` at 2 the count falls to 1 on the first match and to 0 on the second,
            // which removes the script.
            if (it->remaining > 0 && --it->remaining == 0) scripts_.erase(it);
            return reply;
        }
    }
    // An empty result means the request is not meant for that handler, and the next one is tried.
    if (auto dip = handleDip(request)) return *dip;
    if (auto answer = support_.handle(request)) {
        return Reply{answer->status, answer->body, answer->contentType, {}, {}};
    }
    if (auto answer = clientServices_.handle(request)) {
        return Reply{answer->status, answer->body, answer->contentType, {}, {}};
    }
    if (auto page = BannerPages::handle(request))
        return Reply{200, *page, "text/html; charset=utf-8", {}, {}};
    if (path.empty()) return Reply::text(404, "Not Found");
    return handleApi(request, path);
}

// Checks the client and the user separately. consumerOk tells whether the client identified
// itself, and the result is null unless a known token was signed with its own secret. A sign-in
// without a token therefore gives null with consumerOk true. The caller must hold mutex_ and keep
// it while using the pointer, which leads into accounts_.
const ServiceEmulator::Account* ServiceEmulator::authenticatedAccount(const RecordedRequest& request,
                                                                      bool& consumerOk) const {
    const auto params = oauthParameters(request.header("Authorization").value_or(""));
    auto get = [&](const char* k) {
        auto it = params.find(k);
        return it == params.end() ? std::string() : it->second;
    };
    const std::string signature = get("oauth_signature");
    const std::string token = get("oauth_token");
    // A PLAINTEXT signature is both secrets joined by an encoded '&'. Only the first half is
    // checked here: with consumer secret "cs", "cs%26" passes without a token. An empty configured
    // key accepts whatever key was sent.
    consumerOk = params.count("oauth_consumer_key") && get("oauth_signature_method") == "PLAINTEXT" &&
                 (options_.consumerKey.empty() || get("oauth_consumer_key") == options_.consumerKey) &&
                 signature.rfind(options_.consumerSecret + "%26", 0) == 0;
    if (!consumerOk || token.empty()) return nullptr;
    auto found = tokens_.find(token);
    // With a token the whole signature must match, for example "cs%26ts" for the token secret
    // "ts".
    if (found == tokens_.end() || signature != options_.consumerSecret + "%26" + found->second.secret)
        return nullptr;
    auto account = accounts_.find(found->second.username);
    return account == accounts_.end() ? nullptr : &account->second;
}

nlohmann::json ServiceEmulator::statusJson() const {
    // The first site stands in when no site has the configured country code.
    const CitySite* site = &data_.sites().front();
    for (const auto& s : data_.sites()) {
        if (s.countryCode == options_.countryCode) {
            site = &s;
            break;
        }
    }
    return {
        {"realip", "203.0.113.7"},
        {"required_client_versions", {{"mac_8", "1.0.0"}}},
        {"status_update_interval", 1200},
        {"consumer_configuration", {{"macos_settings", {{"captiveEndpoints", options_.captiveEndpoints}}}}},
        {"location",
         {{"ip", "203.0.113.7"},
          {"countryname", site->country},
          {"countrycode", site->countryCode},
          {"city", site->city},
          {"latitude", site->latitude},
          {"longitude", site->longitude}}}};
}

nlohmann::json ServiceEmulator::userJson(const Account& account) const {
    long long devices = 0;
    // Each token counts as one device; the comparison adds 1 for a token of this user and 0 for
    // others.
    for (const auto& [t, token] : tokens_) devices += token.username == account.username;
    nlohmann::json plan = {
        {"id", 3},
        {"features", nlohmann::json::array(
                         {{{"id", 28}, {"enabled", 1}, {"visible", 1}, {"internal_name", "dedicated_ip"}}})},
        {"features_ids", {28}},
        {"max_devices", options_.maxDevices},
        {"free", 0}};
    nlohmann::json product = {
        {"id", 12},
        {"displayname_localization", {{"strings", {{"en", "Premium"}}}, {"default_string", "Premium"}}},
        {"plan", plan},
        {"recurring", true},
        {"months", 12}};
    nlohmann::json status = statusJson();
    return {{"id", account.id},
            {"user_name", account.username},
            {"creationdate", "2023-03-01 09:30:00"},
            {"user_email", account.email},
            {"active", 1},
            {"activateddevices", std::to_string(devices)},
            {"location", status["location"]},
            {"subscription",
             {{"type", "vpn"},
              {"active", 1},
              {"days_left", 280},
              {"startdate", "2024-03-01 09:30:00"},
              {"enddate", "2030-03-01 09:30:00"},
              {"product", product}}}};
}

// Answers the operations behind the prefix. The order of the checks sets the access level: the
// proxy list comes before the client check, the server lists and sign-in need a valid client, and
// the rest needs a signed-in account. mutex_ is held throughout, so `account` and references into
// the maps stay usable until the reply is built.
ServiceEmulator::Reply ServiceEmulator::handleApi(const RecordedRequest& request, const std::string& path) {
    const std::string& method = request.method;
    const nlohmann::json params = parameters(request);
    std::lock_guard lock(mutex_);
    // The meta-proxy list is asked for without any authorisation.
    if (method == "POST" && path == "servers/meta") {
        // With no key configured, the list goes to every caller.
        if (!options_.metaProxiesKey.empty() && text(params, "key") != options_.metaProxiesKey)
            return Reply::json(403, {{"error", "invalid key"}});
        return Reply::json(200, options_.metaProxies);
    }
    bool consumerOk = false;
    const Account* account = authenticatedAccount(request, consumerOk);
    // A token that is unknown passes this check and is turned away only by the account check
    // further down.
    if (!consumerOk) return Reply::json(401, {{"error", "invalid consumer"}});

    if (method == "GET" && path == "status") return Reply::json(200, statusJson());

    if (method == "POST" && path == "oauth/access_token") {
        auto found = accounts_.find(text(params, "x_auth_username"));
        if (found == accounts_.end() || found->second.password != text(params, "x_auth_password") ||
            text(params, "x_auth_mode") != "client_auth") {
            // As the service answers unknown sign-in data: the client shows it as incorrect login data.
            return Reply::json(404, {{"error", "invalid credentials"}});
        }
        int active = 0;
        for (const auto& [t, token] : tokens_) active += token.username == found->first;
        // With a limit of 2 and two tokens present, a third sign-in is refused unless it sends
        // reset=1, which drops the account's existing tokens before the new one is issued.
        if (active >= options_.maxDevices) {
            if (text(params, "reset") != "1") return Reply::text(400, "ERROR: MAXIMUM ACTIVATIONS REACHED");
            std::erase_if(tokens_, [&](const auto& entry) { return entry.second.username == found->first; });
        }
        const std::string token = newToken("tok"), secret = newToken("sec");
        tokens_[token] = Token{secret, found->first, text(params, "x_auth_machinename"), nextId_++};
        // One call covers both the tokens removed by a reset and the new one.
        publishSignIns();
        return Reply::json(200, {{"oauth_token", token}, {"oauth_token_secret", secret}});
    }

    if (method == "POST" && path == "users") {
        const std::string username = text(params, "username");
        // The e-mail address is not required; without it the account stores an empty one.
        if (username.empty() || text(params, "password").empty()) return Reply::text(400, "MISSING FIELDS");
        if (accounts_.count(username)) return Reply::text(400, "USER EXISTS");
        accounts_[username] =
            Account{nextId_++, username, text(params, "password"), text(params, "useremail")};
        return Reply::json(201, {{"id", accounts_[username].id}});
    }

    if (path == "servers" && method == "GET") {
        // A missing or non-numeric filter becomes 0 and so falls through to the server list with
        // section 0.
        const int filter = std::atoi(text(params, "filter").c_str());
        const auto from = coordinates(request);
        auto country = request.queryValue("filter_country");
        if (filter == 52) return Reply::json(200, data_.defaultFavorites());
        // The filters 44, 46 and 48 map to the sections 0, 1 and 2: (46 - 44) / 2 is 1.
        if (filter == 44 || filter == 46 || filter == 48)
            return Reply::json(200, data_.countries((filter - 44) / 2, from));
        if (filter == 140 || filter == 143) return Reply::json(200, data_.cities(country, from));
        const int section = filter == 129 ? 1 : filter == 130 ? 2 : 0;
        return Reply::json(200, data_.serverList(country, request.queryValue("filter_city"),
                                                 text(params, "filter_protocol"), from, section));
    }
    // Has to come before the general "servers/" branch, which would read "dip" as server id 0.
    if (path == "servers/dip" && method == "GET") {
        const std::string ip = text(params, "filter_user_ip");
        nlohmann::json list = nlohmann::json::array();
        for (const auto& s : data_.servers()) {
            // Several servers may share the address, so the search does not stop at the first hit.
            // No match gives an empty list, not an error.
            if (s.ip == ip) list.push_back(data_.serverJson(s, text(params, "filter_protocol"), 3));
        }
        return Reply::json(200, list);
    }
    if (path.rfind("servers/", 0) == 0 && method == "GET") {
        // Skips the eight characters of "servers/", so "servers/17" looks up id 17. Text that is
        // no number becomes 0.
        const GeneratedServer* s = data_.server(std::atoll(path.c_str() + 8));
        if (!s) return Reply::json(404, {{"error", "no such server"}});
        return Reply::json(200, data_.serverJson(*s, text(params, "filter_protocol"), 0));
    }

    // Everything below belongs to a signed-in account.
    if (!account) return Reply::json(401, {{"error", "not authorized"}});
    if (method == "GET" && path == "users/me") return Reply::json(200, userJson(*account));
    // This token is not stored in tokens_, so it cannot sign later requests to this API.
    if (method == "GET" && path == "users/me/authtoken") return Reply::text(200, newToken("web"));
    if (method == "GET" && path == "users/me/access_tokens") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [token, t] : tokens_) {
            // Devices of other accounts are left out.
            if (t.username != account->username) continue;
            list.push_back({{"id", std::to_string(t.deviceId)},
                            {"token", token},
                            {"consumer", {{"name", "Halvane VPN"}, {"device_type", "mac"}}},
                            {"machine_name", t.machineName},
                            {"created", "2024-05-01 10:00:00"}});
        }
        return Reply::json(200, list);
    }
    if (method == "DELETE" && path.rfind("users/me/access_tokens/", 0) == 0) {
        // The prefix is 23 characters long; what follows is the token itself, not the device id
        // from the list.
        auto found = tokens_.find(path.substr(23));
        // A token of another account gets the same answer as an unknown one.
        if (found == tokens_.end() || found->second.username != account->username)
            return Reply::json(404, {{"error", "no such token"}});
        // `account` points into accounts_, so it survives this erase. If the token is the caller's
        // own, its next account request is refused.
        tokens_.erase(found);
        publishSignIns();
        return Reply{204, "", "", {}, {}};
    }
    if (method == "PUT" && path == "users/me") {
        // `account` is read-only, so the stored entry is looked up again for changing.
        auto& stored = accounts_[account->username];
        if (params.contains("old_password") && text(params, "old_password") != stored.password) {
            return Reply::json(403, {{"error", "wrong password"}});
        }
        // Fields that are absent leave the stored value as it is.
        if (params.contains("new_password")) stored.password = text(params, "new_password");
        if (params.contains("new_email")) stored.email = text(params, "new_email");
        return Reply::json(200, nlohmann::json::object());
    }
    // Reached only with a signed-in account; others get 401 for an unknown operation.
    return Reply::json(404, {{"error", "unknown operation"}});
}

// Serves the dedicated-IP operations, which lie outside the usual prefix. An empty result tells
// handle() to go on with the next handler.
std::optional<ServiceEmulator::Reply> ServiceEmulator::handleDip(const RecordedRequest& request) {
    std::string path = request.path;
    // Accepts the token lookup with or without "/dip" in front: "/dip/v1/public/ips/tokens" loses
    // its first four characters. "/dip/prolong" is excluded because it is compared in full.
    if (path.rfind("/dip/", 0) == 0 && path != "/dip/prolong") path = path.substr(4);
    if (request.method != "POST" || (path != "/v1/public/ips/tokens" && path != "/dip/prolong"))
        return std::nullopt;
    // Malformed JSON gives a discarded value instead of an exception and is answered with 400 by
    // the is_object() checks.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    if (path == "/dip/prolong") {
        // Prolonging needs a signed-in account, while the lookup below compares one configured
        // header value. The flag is required by the call but not needed here, since a null account
        // covers both failures.
        bool consumerOk = false;
        if (!authenticatedAccount(request, consumerOk))
            return Reply::json(401, {{"error", "not authorized"}});
        if (!body.is_object() || !body.contains("token")) return Reply::json(400, {{"error", "no token"}});
        return Reply::json(200, {{"prolonged", body["token"]}});
    }
    // A missing header is an empty optional, which never equals the configured string. An empty
    // setting turns the check off.
    if (!options_.dipAuthorization.empty() && request.header("Authorization") != options_.dipAuthorization)
        return Reply::json(401, {{"error", "invalid client"}});
    // The key is tested with contains() first because operator[] on a const object requires it to
    // exist.
    if (!body.is_object() || !body.contains("tokens") || !body["tokens"].is_array())
        return Reply::json(400, {{"error", "no tokens"}});
    nlohmann::json list = nlohmann::json::array();
    // Records come back in the order asked for. Unknown or malformed entries are left out, so
    // three tokens with one unknown give two records.
    for (const auto& entry : body["tokens"]) {
        auto found = entry.is_object() && entry.contains("token") && entry["token"].is_string()
                         ? dedicatedIPs_.find(entry["token"].get<std::string>())
                         : dedicatedIPs_.end();
        if (found != dedicatedIPs_.end()) list.push_back(found->second);
    }
    return Reply::json(200, list);
}

}  // namespace hv::emulator

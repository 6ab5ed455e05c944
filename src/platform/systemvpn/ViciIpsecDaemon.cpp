#include "platform/systemvpn/ViciIpsecDaemon.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <map>

#include "platform/AtomicFile.h"

namespace hv {
namespace {

using vici::Message;

long long milliseconds(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Every certificate of a PEM file as DER bytes; a file of one DER certificate as it is.
std::vector<std::string> derCertificates(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::string pem;
    if (readFile(file, pem)) return out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0) out.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    if (out.empty() && !pem.empty()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(pem.data());
        if (X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(pem.size()))) {
            X509_free(cert);
            out.push_back(pem);
        }
    }
    return out;
}

std::optional<std::string> failure(const Message& reply) {
    const auto it = reply.find("success");
    if (it == reply.end() || (it->is_string() && it->get<std::string>() == "yes")) return std::nullopt;
    const auto message = reply.find("errmsg");
    return message != reply.end() && message->is_string() ? message->get<std::string>() : "failed";
}

// charon's answer to a terminate that found no SA of the name: the tunnel is down already.
constexpr const char* kNothingToTerminate = "no matching SAs to terminate found";

std::string secretId(const std::string& name) {
    return name + "-eap";
}

// The IKE SA a charon event is about: the one section of the message.
std::string sectionName(const Message& message) {
    for (const auto& [key, value] : message.items()) {
        if (value.is_object()) return key;
    }
    return {};
}

}  // namespace

ViciIpsecDaemon::ViciIpsecDaemon(Options options) : options_(std::move(options)) {}

ViciIpsecDaemon::~ViciIpsecDaemon() {
    stopWatching();
}

std::variant<Message, std::string> ViciIpsecDaemon::run(const std::string& command, const Message& request,
                                                        Duration timeout) {
    auto connected = vici::ViciClient::connect(options_.socket);
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto reply = std::get<0>(connected)->command(command, request, timeout);
    if (auto* error = std::get_if<std::string>(&reply)) return command + ": " + *error;
    if (auto error = failure(std::get<Message>(reply))) return command + ": " + *error;
    return reply;
}

std::optional<std::string> ViciIpsecDaemon::probe() {
    auto reply = run("version", Message::object(), options_.commandTimeout);
    if (auto* error = std::get_if<std::string>(&reply)) return *error;
    return std::nullopt;
}

Message ViciIpsecDaemon::connectionMessage(const Ikev2Tunnel& tunnel) {
    Message child = Message::object();
    child["remote_ts"] = Message::array({"0.0.0.0/0"});
    child["esp_proposals"] = Message::array({tunnel.espProposal});
    child["start_action"] = "none";
    child["close_action"] = "none";
    child["dpd_action"] = "clear";

    Message connection = Message::object();
    connection["version"] = "2";
    connection["remote_addrs"] = Message::array({tunnel.serverAddress});
    connection["vips"] = Message::array({"0.0.0.0"});
    connection["proposals"] = Message::array({tunnel.ikeProposal});
    connection["dpd_delay"] = std::to_string(tunnel.dpdDelaySeconds) + "s";
    // Re-initiation is the profile's on-demand rule; charon itself does not retry behind our back.
    connection["keyingtries"] = "1";
    connection["unique"] = "never";
    connection["local"] = Message::object();
    // Whatever EAP method the server asks for (EAP-MSCHAPv2 on the provider's servers) that charon has.
    connection["local"]["auth"] = "eap";
    connection["local"]["id"] = tunnel.localIdentifier;
    connection["local"]["eap_id"] = tunnel.eapIdentity;
    connection["remote"] = Message::object();
    connection["remote"]["auth"] = "pubkey";
    connection["remote"]["id"] = tunnel.remoteIdentifier;
    connection["children"] = Message::object();
    connection["children"][tunnel.name] = std::move(child);

    Message message = Message::object();
    message[tunnel.name] = std::move(connection);
    return message;
}

std::optional<std::string> ViciIpsecDaemon::load(const Ikev2Tunnel& tunnel) {
    auto files = options_.trustAnchors;
    for (const auto& folder : options_.trustAnchorFolders) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.is_regular_file(ec)) files.push_back(entry.path());
        }
    }
    for (const auto& file : files) {
        for (const auto& der : derCertificates(file)) {
            Message cert = Message::object();
            cert["type"] = "X509";
            cert["flag"] = "CA";
            cert["data"] = der;
            auto reply = run("load-cert", cert, options_.commandTimeout);
            if (auto* error = std::get_if<std::string>(&reply)) return *error;
        }
    }
    Message secret = Message::object();
    secret["id"] = secretId(tunnel.name);
    secret["type"] = "EAP";
    secret["data"] = tunnel.eapSecret;
    secret["owners"] = Message::array({tunnel.eapIdentity});
    auto reply = run("load-shared", secret, options_.commandTimeout);
    if (auto* error = std::get_if<std::string>(&reply)) return *error;
    reply = run("load-conn", connectionMessage(tunnel), options_.commandTimeout);
    if (auto* error = std::get_if<std::string>(&reply)) return *error;
    std::lock_guard lock(loadedMutex_);
    loaded_.insert(tunnel.name);
    return std::nullopt;
}

std::optional<std::string> ViciIpsecDaemon::initiate(const std::string& name, Duration timeout) {
    Message request = Message::object();
    request["child"] = name;
    request["ike"] = name;
    request["timeout"] = std::to_string(milliseconds(timeout));
    request["init-limits"] = "no";
    // charon answers after its own time-out; give the socket a little longer.
    auto reply = run("initiate", request, timeout + std::chrono::seconds(2));
    if (auto* error = std::get_if<std::string>(&reply)) return *error;
    return std::nullopt;
}

std::optional<std::string> ViciIpsecDaemon::terminate(const std::string& name, Duration timeout) {
    {
        std::lock_guard lock(loadedMutex_);
        loaded_.erase(name);
    }
    // Every IKE SA of the connection, established or still in its exchange: a half-open one is destroyed at
    // once (forced, nothing to tell a peer that never answered), and the initiate that waits on it returns
    // with its failure instead of after charon's last retransmission.
    Message request = Message::object();
    request["ike"] = name;
    request["timeout"] = std::to_string(milliseconds(timeout));
    request["force"] = "yes";
    std::optional<std::string> result;
    auto reply = run("terminate", request, timeout + std::chrono::seconds(2));
    if (auto* error = std::get_if<std::string>(&reply);
        error && error->find(kNothingToTerminate) == std::string::npos) {
        result = *error;
    }
    Message conn = Message::object();
    conn["name"] = name;
    run("unload-conn", conn, options_.commandTimeout);
    Message secret = Message::object();
    secret["id"] = secretId(name);
    run("unload-shared", secret, options_.commandTimeout);
    return result;
}

bool ViciIpsecDaemon::isEstablished(const std::string& name) {
    return saState(name).established;
}

ViciIpsecDaemon::SaState ViciIpsecDaemon::saState(const std::string& name) {
    SaState found;
    auto connected = vici::ViciClient::connect(options_.socket);
    if (!std::holds_alternative<std::unique_ptr<vici::ViciClient>>(connected)) return found;
    auto& client = *std::get<0>(connected);
    if (client.registerEvent("list-sa", options_.commandTimeout)) return found;
    Message request = Message::object();
    request["ike"] = name;
    request["noblock"] = "yes";
    client.command("list-sas", request, options_.commandTimeout, [&](const vici::Packet& packet) {
        const auto it = packet.message.find(name);
        if (it == packet.message.end() || !it->is_object()) return;
        const auto state = it->find("state");
        if (state == it->end() || !state->is_string() || state->get<std::string>() != "ESTABLISHED") return;
        found.established = true;
        // A dead-peer check is IKE_DPD, or IKE_MOBIKE where the SA may move; a rekeying another task.
        const auto tasks = it->find("tasks-active");
        found.waiting = tasks != it->end() && tasks->is_array() && !tasks->empty();
    });
    return found;
}

std::variant<std::unique_ptr<vici::ViciClient>, std::string> ViciIpsecDaemon::subscribe() {
    auto connected = vici::ViciClient::connect(options_.socket);
    if (auto* error = std::get_if<std::string>(&connected)) return *error;
    auto client = std::move(std::get<0>(connected));
    for (const char* event : {"ike-updown", "child-updown"}) {
        if (auto error = client->registerEvent(event, options_.commandTimeout)) return *error;
    }
    return client;
}

std::optional<std::string> ViciIpsecDaemon::watch(EventHandler handler) {
    stopWatching();
    auto subscribed = subscribe();
    if (auto* error = std::get_if<std::string>(&subscribed)) return *error;
    std::lock_guard lock(watchMutex_);
    stopping_ = false;
    events_ = std::move(std::get<0>(subscribed));
    watcher_ = std::thread([this, handler = std::move(handler)] { follow(handler); });
    if (options_.silentServerLimit) checker_ = std::thread([this] { checkServers(); });
    return std::nullopt;
}

void ViciIpsecDaemon::checkServers() {
    // Since when each tunnel has been seen waiting for its server, without a look in between that found it
    // answered.
    std::map<std::string, MonoTime> waitingSince;
    for (;;) {
        {
            std::unique_lock lock(watchMutex_);
            if (stopped_.wait_for(lock, options_.silentServerCheckInterval, [&] { return stopping_; }))
                return;
        }
        std::set<std::string> names;
        {
            std::lock_guard lock(loadedMutex_);
            names = loaded_;
        }
        std::erase_if(waitingSince, [&](const auto& entry) { return !names.contains(entry.first); });
        for (const auto& name : names) {
            if (!saState(name).waiting) {
                waitingSince.erase(name);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto since = waitingSince.try_emplace(name, now).first->second;
            if (now - since < *options_.silentServerLimit) continue;
            waitingSince.erase(name);
            {
                // Not a tunnel the user has meanwhile stopped (the stop takes it down itself).
                std::lock_guard lock(loadedMutex_);
                if (!loaded_.contains(name)) continue;
            }
            if (options_.onSilentServer) options_.onSilentServer(name);
            // The SA only: its connection and secret stay loaded for the next attempt. Its down events go to
            // the watcher as for any tunnel charon takes down.
            Message request = Message::object();
            request["ike"] = name;
            request["force"] = "yes";
            request["timeout"] = "-1";
            run("terminate", request, options_.commandTimeout);
        }
    }
}

void ViciIpsecDaemon::follow(const EventHandler& handler) {
    // The tunnels reported up and not down since.
    std::set<std::string> up;
    for (;;) {
        vici::ViciClient* client = nullptr;
        {
            std::lock_guard lock(watchMutex_);
            if (stopping_) return;
            client = events_.get();
        }
        if (client) {
            for (;;) {
                auto next = client->nextEvent();
                if (std::holds_alternative<std::string>(next)) break;
                const auto& packet = std::get<vici::Packet>(next);
                const auto found = packet.message.find("up");
                const bool isUp =
                    found != packet.message.end() && found->is_string() && found->get<std::string>() == "yes";
                // The tunnel carries traffic once its child SA is installed; either SA going away ends it.
                if (packet.name == "ike-updown" && isUp) continue;
                const std::string name = sectionName(packet.message);
                if (name.empty()) continue;
                if (isUp) {
                    up.insert(name);
                } else {
                    up.erase(name);
                }
                handler(name, isUp);
            }
            {
                std::lock_guard lock(watchMutex_);
                if (stopping_) return;
                events_.reset();
            }
            // The daemon went away (killed, crashed) and took its tunnels with it, without a word.
            for (const auto& name : up) handler(name, false);
            up.clear();
        }
        // Until a daemon answers again (one started for the next tunnel), whose events are followed then.
        {
            std::unique_lock lock(watchMutex_);
            if (stopped_.wait_for(lock, resubscribeInterval, [&] { return stopping_; })) return;
        }
        auto subscribed = subscribe();
        std::lock_guard lock(watchMutex_);
        if (stopping_) return;
        if (auto* again = std::get_if<0>(&subscribed)) events_ = std::move(*again);
    }
}

void ViciIpsecDaemon::stopWatching() {
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
        if (events_) events_->shutdown();
    }
    stopped_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (checker_.joinable()) checker_.join();
    std::lock_guard lock(watchMutex_);
    events_.reset();
}

}  // namespace hv

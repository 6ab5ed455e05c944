/*
 * Connects to the helper's socket, sends selectors as encoded frames and matches replies to
 * waiting completions by request id. A request enters the pending table before it is sent; whoever
 * takes the entry out again, be it the reply, the end of the connection or a failed send, runs its
 * completion, which keeps it to one run. The table and the callbacks live in a State shared with
 * the connection's handlers, so State can outlive the HelperConnection. Where both locks are
 * needed, callbackMutex is taken before mutex.
 */
#include "ipc/HelperConnection.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "ipc/Connection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Message.h"
#include "ipc/UnixSocket.h"
#include "log/Log.h"

namespace hv::ipc {

struct HelperConnection::State {
    std::shared_ptr<HelperToolProtocol> exported;
    std::function<void()> onInvalidated;
    // Held while the reader thread calls out, so that closing the connection waits for a call in progress and
    // nothing is called after it; recursive because a callback may itself close the connection.
    std::recursive_mutex callbackMutex;
    bool detached = false;  // under callbackMutex
    // Guards nextRequestId, pending and invalidated, which request() also uses from its caller's
    // thread. It is released before a completion runs, since a completion may make a new request
    // and would lock it a second time.
    std::mutex mutex;
    // Starts at 1 because request() uses 0 to mean that nothing was registered.
    std::uint64_t nextRequestId = 1;
    struct Pending {
        const SelectorInfo* selector;
        std::function<void(std::optional<Argument>)> completion;
    };
    std::map<std::uint64_t, Pending> pending;
    bool invalidated = false;

    // Holds callbackMutex until the called method or completion returns, so a slow one delays the
    // frames behind it. A frame that fails to decode is logged and dropped, and the connection
    // stays open.
    void receive(const std::string& payload) {
        std::lock_guard calling(callbackMutex);
        if (detached) return;
        auto frame = decodeFrame(payload, Direction::toApplication);
        if (const auto* error = std::get_if<ProtocolError>(&frame)) {
            HV_LOG_ERROR("IPC: refused a message from the helper: " + error->reason);
        } else if (const auto* message = std::get_if<Message>(&frame)) {
            if (exported) dispatch(*message, *exported);
        } else {
            answer(std::get<Reply>(frame));
        }
    }

    void answer(const Reply& reply) {
        std::function<void(std::optional<Argument>)> completion;
        {
            std::lock_guard lock(mutex);
            const auto it = pending.find(reply.requestId);
            if (it == pending.end()) {
                HV_LOG_ERROR("IPC: refused a reply to no request");
                return;
            }
            // A refused reply leaves its entry in the table, so the completion is still owed and
            // runs at the latest when the connection ends.
            if (auto error = checkReply(reply, *it->second.selector)) {
                HV_LOG_ERROR("IPC: refused a reply from the helper: " + error->reason);
                return;
            }
            completion = std::move(it->second.completion);
            pending.erase(it);
        }
        completion(reply.arguments.front());
    }

    void invalidate() {
        std::lock_guard calling(callbackMutex);
        if (detached) return;
        // One of these completions may destroy the HelperConnection, which re-enters detach() on
        // this thread and clears onInvalidated; that is why the handler is tested only afterwards.
        failPendingRequests();
        if (onInvalidated) onInvalidated();
    }

    // The owner is going away: pending requests end now, and nothing is called afterwards.
    void detach() {
        std::lock_guard calling(callbackMutex);
        if (detached) return;
        // Set before the completions run, so a nested call to detach() returns at once and the
        // invalidation that follows on the reading thread does nothing.
        detached = true;
        failPendingRequests();
        onInvalidated = nullptr;
        exported.reset();
    }

    void failPendingRequests() {
        std::map<std::uint64_t, Pending> failed;
        {
            std::lock_guard lock(mutex);
            // Setting the flag and emptying the table under one lock leaves no gap: a request
            // registered earlier is in the swapped map, and a later one sees the flag and fails
            // immediately.
            invalidated = true;
            failed.swap(pending);
        }
        for (auto& [id, request] : failed) request.completion(std::nullopt);
    }
};

std::variant<std::unique_ptr<HelperConnection>, std::string> HelperConnection::connect(
    const std::filesystem::path& socketPath, std::shared_ptr<HelperToolProtocol> exported,
    std::function<void()> onInvalidated, Options options) {
    auto connected = connectTo(socketPath);
    if (const auto* error = std::get_if<std::string>(&connected)) return *error;
    const int fd = std::get<int>(connected);
    if (options.requireRootPeer) {
        const auto peer = peerCredentials(fd);
        // Only the uid is needed, so the pidfd that comes with the credentials is closed straight
        // away.
        if (peer && peer->pidfd >= 0) ::close(peer->pidfd);
        if (!peer || peer->uid != 0) {
            ::close(fd);
            return "the helper socket " + socketPath.string() + " is not served by root";
        }
    }
    // The state is filled in before resume(), because the reading thread may call the handlers
    // from then on. Until adopt() takes the descriptor over, a failure has to close it here.
    auto state = std::make_shared<State>();
    state->exported = std::move(exported);
    state->onInvalidated = std::move(onInvalidated);
    auto connection = Connection::adopt(fd);
    connection->resume([state](std::string payload) { state->receive(payload); },
                       [state] { state->invalidate(); });
    return std::unique_ptr<HelperConnection>(new HelperConnection(std::move(connection), std::move(state)));
}

HelperConnection::HelperConnection(std::shared_ptr<Connection> connection, std::shared_ptr<State> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

HelperConnection::~HelperConnection() {
    // Detaching first waits for a callback running on the reading thread, then silences the rest.
    // In the opposite order, the closing connection could still reach the owner's invalidation
    // handler.
    state_->detach();
    connection_->invalidate();
}

void HelperConnection::getVersionWithCompletion(std::function<void(std::optional<std::string>)> completion) {
    request(selector::getVersionWithCompletion, {},
            [completion = std::move(completion)](std::optional<Argument> version) {
                completion(version ? std::optional(std::get<std::string>(*version)) : std::nullopt);
            });
}

// An unknown selector, one without a reply, or a connection already invalidated completes with
// none on the calling thread, before this returns.
void HelperConnection::request(std::string_view name, std::vector<Argument> arguments,
                               std::function<void(std::optional<Argument>)> completion) {
    const SelectorInfo* info = findSelector(name);
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->invalidated && info && info->reply) {
            id = state_->nextRequestId++;
            // Registered before sending, since the reply can arrive on the reading thread before
            // send() has returned.
            state_->pending.emplace(id, State::Pending{info, std::move(completion)});
        }
    }
    if (id == 0) {
        completion(std::nullopt);
        return;
    }
    // A send also fails for a payload over the frame limit, which leaves the connection open, so
    // no invalidation would come to complete the request. It is taken back here; if the entry is
    // already gone, its completion belongs to the thread that removed it.
    if (!connection_->send(encodeMessage(Message{std::string(info->name), std::move(arguments), id}))) {
        // The invalidation completes it, unless it already ran.
        std::function<void(std::optional<Argument>)> unsent;
        {
            std::lock_guard lock(state_->mutex);
            const auto it = state_->pending.find(id);
            if (it == state_->pending.end()) return;
            unsent = std::move(it->second.completion);
            state_->pending.erase(it);
        }
        unsent(std::nullopt);
    }
}

namespace {
// Having no request id marks the message as one that expects no reply. True means the frame was
// queued, not that the helper received it.
bool sendOneWay(Connection& connection, std::string_view name, std::vector<Argument> arguments = {}) {
    return connection.send(encodeMessage(Message{std::string(name), std::move(arguments), std::nullopt}));
}
}  // namespace

bool HelperConnection::killAllVpnConnections() {
    return sendOneWay(*connection_, selector::killAllVpnConnections);
}
bool HelperConnection::startVpnWith(const std::string& settingsData) {
    return sendOneWay(*connection_, selector::startVpnWith, {settingsData});
}
bool HelperConnection::stopVpn() {
    return sendOneWay(*connection_, selector::stopVpn);
}
bool HelperConnection::startMTUTestWithServerIp(const std::string& serverIp) {
    return sendOneWay(*connection_, selector::startMTUTestWithServerIp, {serverIp});
}
bool HelperConnection::startMTUTestWithServerIp(const std::string& serverIp, std::uint64_t maxMTU,
                                                std::uint64_t minMTU) {
    return sendOneWay(*connection_, selector::startMTUTestWithServerIpMaxMTUMinMTU,
                      {serverIp, maxMTU, minMTU});
}
bool HelperConnection::stopMTUTest() {
    return sendOneWay(*connection_, selector::stopMTUTest);
}
bool HelperConnection::setMTUWithWireguard(bool wireguard, std::uint64_t mtuSize) {
    return sendOneWay(*connection_, selector::setMTUWithWireguardMtuSize, {wireguard, mtuSize});
}
bool HelperConnection::getMTU() {
    return sendOneWay(*connection_, selector::getMTU);
}

// Unlike the destructor, this does not detach: pending requests end with none and the invalidation
// handler still runs, both on the reading thread.
void HelperConnection::invalidate() {
    connection_->invalidate();
}
bool HelperConnection::isValid() const {
    return connection_->isValid();
}

}  // namespace hv::ipc

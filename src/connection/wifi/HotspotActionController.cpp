/*
 * Edits the stored list of Wi-Fi rules and carries out a rule's action on the network in use. An
 * edit reads the raw JSON, changes a copy of the entries and writes the whole list back, so
 * entries that do not parse as a rule survive it. performAction() stores the rule first, then
 * drives the connection or asks the user through a notification.
 */
#include "connection/wifi/HotspotActionController.h"

#include "api/core/TextCompare.h"
#include "foundation/Settings.h"
#include "log/Log.h"

namespace hv::connection {

// The key is spelled in two classes; the build stops if they ever differ, as a list set aside
// under one name would not be found under the other.
static_assert(std::string_view(HotspotActionController::unreadableListKey) ==
              Settings::wifiKnownHotspotsUnreadableKey);

namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. The pattern must not be empty,
// since an empty one matches everywhere.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The stored form of a rule; none for a network name that is not UTF-8 text, which cannot be stored.
std::optional<nlohmann::json> entryJson(const Hotspot& hotspot) {
    try {
        // dump() throws on a string that is not valid UTF-8, so the round trip through text
        // rejects such a name before anything is written.
        return nlohmann::json::parse(hotspot.toJson().dump());
    } catch (const nlohmann::json::exception&) {
        HV_LOG_ERROR("A network name is not UTF-8 text and cannot be stored.");
        return std::nullopt;
    }
}

}  // namespace

HotspotActionController::HotspotActionController(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

// Tells an absent list from an unreadable one: the first returns without a value, the second keeps
// the raw value and clears readable so that write() can set it aside.
HotspotActionController::Stored HotspotActionController::read() const {
    Stored stored;
    stored.value = deps_.settings->defaults().object(listKey);
    if (!stored.value) return stored;
    const auto items = stored.value->is_object() ? stored.value->find("items") : stored.value->end();
    // The object test comes first so that the iterator is used only for an object. Both [1] and
    // {"items": 5} end up here as unreadable.
    if (!stored.value->is_object() || items == stored.value->end() || !items->is_array()) {
        HV_LOG_ERROR("The stored Wi-Fi rules are not a list and cannot be read.");
        stored.readable = false;
        return stored;
    }
    stored.entries = *items;
    return stored;
}

// Expects the result of a read() made just before, because it decides from that whether the old
// value needs saving.
void HotspotActionController::write(const Stored& stored, nlohmann::json entries) {
    auto& defaults = deps_.settings->defaults();
    if (!stored.readable && stored.value) {
        HV_LOG_ERROR("Keeping the unreadable Wi-Fi rules under " + std::string(unreadableListKey) +
                     " before replacing them.");
        // Must precede the write to listKey, which overwrites the only other copy.
        defaults.set(unreadableListKey, *stored.value);
    }
    nlohmann::json value = nlohmann::json::object();
    // Produces the {"items": [...]} shape that read() accepts.
    value["items"] = std::move(entries);
    defaults.set(listKey, std::move(value));
}

std::vector<Hotspot> HotspotActionController::hotspots() const {
    return deps_.settings->wifiKnownHotspots();
}

void HotspotActionController::addHotspot(const Hotspot& hotspot) {
    HV_LOG_VERBOSE("addHotspot(_:)");
    auto stored = read();
    for (const auto& entry : stored.entries) {
        // A rule already known is left as stored; changing it is the work of updateHotspot().
        // Entries that do not parse are passed over and kept.
        if (const auto known = Hotspot::fromJson(entry); known && *known == hotspot) return;
    }
    auto entry = entryJson(hotspot);
    if (!entry) return;
    auto entries = stored.entries;
    entries.push_back(std::move(*entry));
    write(stored, std::move(entries));
}

// Drops every entry whose network name matches, not just the first.
void HotspotActionController::removeHotspot(const std::string& ssid) {
    HV_LOG_VERBOSE("removeHotspot(with:)");
    auto stored = read();
    nlohmann::json kept = nlohmann::json::array();
    bool dropped = false;
    for (const auto& entry : stored.entries) {
        const auto known = Hotspot::fromJson(entry);
        if (known && api::canonicallyEqual(known->ssid, ssid)) {
            dropped = true;
        } else {
            // Entries that do not parse as a rule land here too and are kept.
            kept.push_back(entry);
        }
    }
    // Without a match nothing is written, which also leaves an unreadable stored value where it
    // is.
    if (dropped) write(stored, std::move(kept));
}

// Replaces the first equal entry in place, so the list keeps its order. An unknown rule is not
// added.
void HotspotActionController::updateHotspot(const Hotspot& hotspot) {
    HV_LOG_VERBOSE("updateHotspot(_:)");
    auto stored = read();
    auto entries = stored.entries;
    for (auto& entry : entries) {
        if (const auto known = Hotspot::fromJson(entry); known && *known == hotspot) {
            auto replacement = entryJson(hotspot);
            // A replacement that cannot be stored leaves the old rule untouched.
            if (!replacement) return;
            entry = std::move(*replacement);
            write(stored, std::move(entries));
            // The return is required: entries has been moved from, so the loop must not go on.
            return;
        }
    }
}

void HotspotActionController::performAction(const Hotspot& hotspot) {
    HV_LOG_VERBOSE("performAction(for:)");
    // Does nothing for a known rule, so the action carried out below is the argument's, which may
    // differ from the stored one.
    addHotspot(hotspot);
    // The rule stays stored even if its network is not the current one or there is no way to tell.
    if (!deps_.isConnectedTo || !deps_.isConnectedTo(hotspot)) return;
    if (!deps_.target) return;
    switch (hotspot.action) {
        case WifiJoinAction::ask:
            sendNotification(hotspot, true);
            break;
        // These two leave the tunnel alone; storing the rule was all there was to do.
        case WifiJoinAction::ignore:
        case WifiJoinAction::connectOnce:
            break;
        case WifiJoinAction::connect:
            // A tunnel that is already up is neither reconnected nor counted as an attempt.
            if (deps_.target->vpnStatus() == vpncore::VpnConnectionStatus::connected) break;
            deps_.target->trackHotspotConnectionAttempt();
            deps_.target->connectToBestLocation();
            break;
        case WifiJoinAction::disconnect:
            // Called whatever the tunnel's status is, unlike the connect case.
            deps_.target->disconnect();
            break;
    }
}

UserNotification HotspotActionController::question(const Hotspot& hotspot) {
    UserNotification notification;
    notification.identifier = rawValue(UserNotificationIdentifier::hotspotAction);
    notification.title = "New Wi-Fi connected";
    // A network named "Cafe" gives "Choose your protection level for: Cafe".
    notification.informativeText = replaceAll("Choose your protection level for: {hotspotSsidPlaceholder}",
                                              "{hotspotSsidPlaceholder}", hotspot.ssid);
    notification.hasActionButton = true;
    notification.actionButtonTitle = "choose";
    notification.additionalActions = {
        {std::string(rawValue(UserNotificationIdentifier::alwaysConnect)), "always connect"},
        {std::string(rawValue(UserNotificationIdentifier::connectOnce)), "connect once"},
        {std::string(rawValue(UserNotificationIdentifier::alwaysDisconnect)), "always disconnect"},
        {std::string(rawValue(UserNotificationIdentifier::ignore)), "ignore"},
    };
    // Carries the network along with the question, with the security kind as a plain integer.
    notification.userInfo = {{"ssid", hotspot.ssid}, {"security", static_cast<int>(hotspot.security)}};
    return notification;
}

void HotspotActionController::sendNotification(const Hotspot& hotspot, bool hasAction) {
    HV_LOG_VERBOSE("sendNotification(for:hasAction:)");
    (void)hasAction;  // the question always shows its action button
    // Without a notification centre the question is dropped, and the rule stays stored.
    if (!deps_.notifications) return;
    deps_.notifications->deliver(question(hotspot));
}

}  // namespace hv::connection

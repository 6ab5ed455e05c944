/*
 * Turns a user record and a snapshot of application facts into the ordered attribute list for
 * feature flags. The one-argument overload gathers the snapshot from shared state and passes it to
 * the other, which depends only on its arguments apart from the local time zone used for the
 * account's age. That age comes from parsing the creation text strictly and subtracting two
 * wall-clock readings.
 */
#include "analytics/ExperimentationAttributes.h"

#include <cstdio>
#include <ctime>

#include "analytics/OperatingSystemVersion.h"
#include "analytics/TrackingKeys.h"
#include "foundation/ClientEnviroment.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace hv::analytics {
namespace {

std::string environmentName(TrackingProject::Event project) {
    switch (project) {
        case TrackingProject::Event::dev:
            return "Dev";
        case TrackingProject::Event::beta:
            return "Beta";
        case TrackingProject::Event::live:
            return "Live";
    }
    // Reached only by a value outside the enumerators, which then counts as live.
    return "Live";
}

// Rejects signs and spaces, which std::stoi would accept. Empty text passes, so callers have to
// check the length themselves.
bool isDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "yyyy-MM-dd HH:mm:ss" as a local time; none for another layout or an impossible date.
std::optional<std::time_t> parseLocalDateTime(std::string_view text) {
    // The length comes first, so the fixed positions after it exist.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    for (auto [at, length] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
        if (!isDigits(text.substr(at, length))) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(text.substr(at, length)));
    };
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so "2024-03-05" gives 124 and 2.
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(14, 2);
    fields.tm_sec = number(17, 2);
    // A negative value lets mktime work out whether daylight saving applied on that date.
    fields.tm_isdst = -1;
    const std::tm asGiven = fields;
    // mktime would turn 12:61 into 13:01 on the same day, which the date comparison below could
    // not notice.
    if (fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 59) return std::nullopt;
    const std::time_t time = std::mktime(&fields);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime rolls 30 February over into March; such a text is no date.
    if (fields.tm_year != asGiven.tm_year || fields.tm_mon != asGiven.tm_mon ||
        fields.tm_mday != asGiven.tm_mday) {
        return std::nullopt;
    }
    return time;
}

// Seconds of the local wall clock at that moment, so that a calendar day is always 86400 of them.
std::int64_t localWallSeconds(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    // timegm reads the local fields as if they were UTC. This removes the zone offset, so a day of
    // 23 or 25 real hours at a clock change still counts 86400 seconds.
    return static_cast<std::int64_t>(::timegm(&local));
}

}  // namespace

std::int64_t daysSinceCreated(std::string_view creationDate, WallTime now) {
    const auto created = parseLocalDateTime(creationDate);
    // An unreadable date gives the same 0 as an account created today.
    if (!created) return 0;
    const auto nowSeconds = std::chrono::system_clock::to_time_t(now);
    // Counts full 24-hour spans, not midnights: from 1 March 18:00 to 3 March 09:00 is 39 hours,
    // 140400 seconds, and gives 1. A creation date more than a day in the future gives a negative
    // number.
    return (localWallSeconds(nowSeconds) - localWallSeconds(*created)) / 86400;
}

ExperimentationFacts ExperimentationFacts::current(const Settings& settings, const UserDefaults& defaults,
                                                   WallTime now) {
    // A counter that was never written reads as 0.
    auto counter = [&](const char* key) { return defaults.integer(key).value_or(0); };
    ExperimentationFacts facts;
    facts.osVersion = OperatingSystemVersion::current().versionString();
    facts.locale = LocaleInfo::current();
    facts.bundle = BundleInfo::main();
    facts.eventTracking = settings.currentChannelConfiguration().eventTracking;
    facts.appLaunches = counter(TrackingKeys::appLaunches);
    // Stays empty when the settings know no install date; the attribute list then reports 0.
    if (const auto days = settings.daysSinceInstall()) facts.daysSinceInstall = *days;
    facts.connectionAttempts = counter(TrackingKeys::connectionAttemptsTotal);
    facts.successfulConnections = counter(TrackingKeys::totalSuccesfullConnections);
    facts.failedConnections = counter(TrackingKeys::totalUnsuccesfullConnections);
    facts.now = now;
    return facts;
}

ExperimentAttributes experimentationAttributes(const api::User& user) {
    // The main queue's clock is used when that queue exists, and the system clock otherwise, so
    // this also works before the queue is set up.
    const WallTime now = MainQueue::hasShared() ? MainQueue::shared().clock().now() : Clock::system().now();
    return experimentationAttributes(
        user, ExperimentationFacts::current(Settings::shared(), UserDefaults::standard(), now));
}

ExperimentAttributes experimentationAttributes(const api::User& user, const ExperimentationFacts& facts) {
    const auto& subscription = user.subscription;
    const auto& product = subscription.product;
    // This attribute changes type: false without a cancellation, otherwise the cancellation value
    // itself. Readers have to handle both.
    ExperimentAttributeValue cancelled = false;
    if (subscription.canceled) cancelled = *subscription.canceled;
    // Texts are wrapped in std::string because a bare literal is a pointer, which some variant
    // rules would convert to bool. Optional values get a fallback here, so each key is present for
    // each user.
    return {
        {"os", std::string("macOS")},
        {"os_version", facts.osVersion},
        {"os_region", facts.locale.regionCode.value_or("")},
        {"app_version", facts.bundle.shortVersion},
        {"app_build_number", facts.bundle.build},
        {"app_language", facts.locale.languageCode},
        {"environment", environmentName(facts.eventTracking)},
        {"partners_id", std::int64_t{HVConstants::partnersId}},
        {"device_type", std::string("Mac")},
        {"app_launches", facts.appLaunches},
        {"app_days_since_install", facts.daysSinceInstall.value_or(0)},
        {"plan_type", std::string(product.plan.isFree ? "free" : "paid")},
        {"plan_id", product.plan.id},
        {"product_id", product.id},
        {"payment_provider_id", subscription.type},
        {"subscription_days_left", subscription.daysLeft},
        {"subscription_cancelled", cancelled},
        {"user_days_since_created", daysSinceCreated(user.creationDate, facts.now)},
        {"plan_runtime_months", product.months.value_or(0)},
        {"app_vpn_connection_attempts", facts.connectionAttempts},
        {"app_vpn_connection_ok", facts.successfulConnections},
        {"app_vpn_connection_failed", facts.failedConnections},
    };
}

}  // namespace hv::analytics

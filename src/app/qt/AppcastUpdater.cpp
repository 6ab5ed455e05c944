/*
 * Fetches a release feed, picks the highest release above the running build and tells one listener
 * the result. Both public checks go through check(), which takes the address from the provider or
 * else the stored one, sends the request and hands the body to parseFeed(); isNewer() then ranks
 * the items. Set the listener and the feed address before a check, because check() copies the
 * listener as it starts.
 */
#include "app/qt/AppcastUpdater.h"

#include <QXmlStreamReader>

#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"

namespace hv::app {

namespace {
const QString kSparkle = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// "1.10" gives {1, 10}. A part ends at its first non-digit, so "2b3" counts as 2, and an empty
// part counts as 0: "" gives {0} and "1." gives {1, 0}.
std::vector<long long> parts(const std::string& version) {
    std::vector<long long> out;
    size_t start = 0;
    while (start <= version.size()) {
        const auto dot = version.find('.', start);
        const auto piece = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            // Stops before the next multiplication could overflow: value is at most 10^12 when a
            // digit is added, so it stays near 10^13 at the most.
            if (value > 1'000'000'000'000LL) break;
        }
        out.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}
}  // namespace

AppcastUpdater::AppcastUpdater(std::shared_ptr<HttpSession> session, std::optional<std::string> currentBuild)
    : session_(std::move(session)), currentBuild_(currentBuild.value_or(BundleInfo::main().build)) {
    if (!session_) session_ = std::make_shared<HttpSession>();
}

void AppcastUpdater::followChannel(const Settings& settings) {
    // The lambda keeps a reference, so the settings must outlive the checks of this updater. Once
    // a provider is set, feedUrl_ is not a fallback, even when the provider gives no address.
    feedUrlProvider_ = [&settings] { return url(settings.currentChannelConfiguration().feed); };
}

void AppcastUpdater::checkForUpdatesInBackground() {
    if (automatic_) check(false);
}

void AppcastUpdater::checkForUpdates() {
    check(true);
}

void AppcastUpdater::check(bool interactive) {
    auto report = [listener = listener_, interactive](Outcome outcome, std::optional<UpdateItem> item) {
        if (listener) listener(outcome, item, interactive);
    };
    const auto feedUrl = feedUrlProvider_ ? feedUrlProvider_() : feedUrl_;
    // The prefix is matched in lower case only. This failure reaches the listener before check()
    // returns.
    if (!feedUrl || !feedUrl->starts_with("https://")) {
        HV_LOG_INFO("No update check: the channel has no https update feed");
        return report(Outcome::failed, std::nullopt);
    }
    HttpRequest request;
    request.url = *feedUrl;
    const std::string current = currentBuild_;
    // The callback holds copies of the listener and the build number and does not use the updater
    // itself.
    session_->send(std::move(request), [report, current](HttpResponse response) {
        if (response.status != 200) {
            HV_LOG_INFO("Update feed not read: status " + std::to_string(response.status));
            return report(Outcome::failed, std::nullopt);
        }
        const auto items = parseFeed(response.body);
        if (!items) {
            HV_LOG_INFO("Update feed not read: not a feed");
            return report(Outcome::failed, std::nullopt);
        }
        std::optional<UpdateItem> newest;
        for (const auto& item : *items) {
            // The feed's order does not matter: with build 9 and items 10, 12, 11 the choice goes
            // to 10, then 12, and 11 is passed over. Of equal versions the first one stays.
            if (isNewer(item.version, current) && (!newest || isNewer(item.version, newest->version)))
                newest = item;
        }
        if (!newest) return report(Outcome::upToDate, std::nullopt);
        HV_LOG_INFO("Update available: " + newest->shortVersion + " (" + newest->version + ")");
        report(Outcome::updateAvailable, newest);
    });
}

std::optional<std::vector<UpdateItem>> AppcastUpdater::parseFeed(const std::string& xml) {
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::vector<UpdateItem> items;
    std::optional<UpdateItem> item;
    bool sawChannel = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QStringLiteral("channel")) {
                sawChannel = true;
            } else if (name == QStringLiteral("item")) {
                item = UpdateItem{};
            } else if (item && name == QStringLiteral("title") && reader.namespaceUri().isEmpty()) {
                // A child element inside the text is a reader error, which makes the whole feed
                // count as unreadable.
                item->title = reader.readElementText().toStdString();
            } else if (item && name == QStringLiteral("version") && reader.namespaceUri() == kSparkle) {
                item->version = reader.readElementText().trimmed().toStdString();
            } else if (item && name == QStringLiteral("shortVersionString") &&
                       reader.namespaceUri() == kSparkle) {
                item->shortVersion = reader.readElementText().trimmed().toStdString();
            } else if (item && name == QStringLiteral("enclosure")) {
                const auto attributes = reader.attributes();
                item->downloadUrl = attributes.value(QStringLiteral("url")).toString().toStdString();
                // The attributes only fill gaps. A version element wins whether it comes before or
                // after the enclosure, since it overwrites the value.
                if (item->version.empty())
                    item->version =
                        attributes.value(kSparkle, QStringLiteral("version")).toString().toStdString();
                if (item->shortVersion.empty())
                    item->shortVersion = attributes.value(kSparkle, QStringLiteral("shortVersionString"))
                                             .toString()
                                             .toStdString();
            }
        } else if (reader.isEndElement() && reader.name() == QStringLiteral("item") && item) {
            // An item without a version cannot be ranked, so it is dropped.
            if (!item->version.empty()) items.push_back(std::move(*item));
            item.reset();
        }
    }
    // Malformed XML discards the items already read. A channel without items gives an empty list
    // instead, which check() reports as upToDate.
    if (reader.hasError() || !sawChannel) return std::nullopt;
    return items;
}

bool AppcastUpdater::isNewer(const std::string& candidate, const std::string& current) {
    auto a = parts(candidate), b = parts(current);
    const auto size = std::max(a.size(), b.size());
    // Padding with zeros makes "1.2" equal to "1.2.0"; without it the longer vector would compare
    // as greater.
    a.resize(size, 0);
    b.resize(size, 0);
    return a > b;
}

}  // namespace hv::app

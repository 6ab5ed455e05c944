/*
 * Sets up a tray host for tests and talks to status items the way a panel does. start() brings up
 * the bus, the display and the watcher, in that order, and keeps the bus and the watcher in two
 * process-wide pointers. waitForItem() then reads a service name from the watcher's output, and
 * callItem() and itemIcon() use that name to send messages over the session bus. start() has to
 * succeed before waitForItem() is used, which reads the watcher without a check.
 */
#include "TrayHarness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/BackgroundProcess.h"
#include "support/qt/PrivateDBus.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"

namespace hv::test::TrayHarness {
namespace {

PrivateDBus* gBus = nullptr;
BackgroundProcess* gWatcher = nullptr;

std::optional<QDBusMessage> call(const QDBusMessage& message, int timeoutMs) {
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, timeoutMs);
    // The event loop keeps turning because the item answers from this same process; a blocking
    // wait would hold up its own reply. The extra 500 ms let the bus report its own timeout first.
    if (!processEventsUntil([&] { return pending.isFinished(); }, timeoutMs + 500)) return std::nullopt;
    const QDBusMessage reply = pending.reply();
    // Error replies, which include a timeout on the bus, end up as no result too.
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

}  // namespace

bool start(QString* whyNot) {
    if (gWatcher) return true;
    if (access("/usr/bin/python3", X_OK) != 0) {
        *whyNot = "Debian's python3 is missing";
        return false;
    }
    // Leaked on purpose: the bus and the watcher must outlive the application's D-Bus connections.
    gBus = new PrivateDBus;
    if (gBus->address().isEmpty()) {
        *whyNot = gBus->whyNot();
        return false;
    }
    // Has to be set before anything opens the session bus, since Qt takes the address from the
    // environment when it connects.
    setenv("DBUS_SESSION_BUS_ADDRESS", gBus->address().toUtf8().constData(), 1);
    if (!XvfbDisplay::start(whyNot)) return false;
    // Without the variable the script is looked for from the current directory.
    const char* source = std::getenv("HV_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tools/sni-watcher/sni_watcher.py";
    gWatcher = new BackgroundProcess({"/usr/bin/python3", script},
                                     {{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + gBus->address().toStdString()}});
    // Waiting for this word makes sure that the watcher is running before the caller goes on to
    // create the application.
    if (!gWatcher->waitForOutput("watching", std::chrono::seconds(10))) {
        *whyNot = QString::fromStdString("the watcher did not start: " + gWatcher->output());
        return false;
    }
    // The bus daemon shares our standard error: it must end with us, or ctest waits for it.
    std::atexit([] {
        // The watcher is stopped before the bus it is connected to is taken down.
        if (gWatcher) gWatcher->stop();
        delete gBus;
        gBus = nullptr;
    });
    return true;
}

QString waitForItem(int index, int timeoutMs) {
    QString service;
    processEventsUntil(
        [&] {
            const std::string output = gWatcher->output();
            // The output only grows, so each look scans it again from the start and counts the
            // entries: for index 1 the first "registered " is passed over and the second one
            // taken.
            std::size_t at = 0;
            for (int seen = 0;; ++seen) {
                at = output.find("registered ", at);
                if (at == std::string::npos) return false;
                // Steps over the 11 characters of "registered ", to the start of the item's name.
                at += 11;
                if (seen == index) break;
            }
            const std::string item = output.substr(at, output.find('\n', at) - at);
            // Only the part before the first slash is the service: ":1.5/StatusNotifierItem" gives
            // ":1.5". A name without a slash is kept whole.
            service = QString::fromStdString(item.substr(0, item.find('/')));
            return true;
        },
        timeoutMs);
    return service;
}

bool callItem(const QString& service, const QString& method, const QVariantList& arguments, int timeoutMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), method);
    message.setArguments(arguments);
    // Any proper reply counts as success, even one without values.
    return call(message, timeoutMs).has_value();
}

std::optional<Icon> itemIcon(const QString& service, int timeoutMs) {
    Icon icon;
    // The order matters: taking over a pixmap replaces the whole icon, name included, so the name
    // has to be read last. If either property cannot be read, there is no icon at all.
    for (const char* property : {"IconPixmap", "IconName"}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        message << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(property);
        const auto reply = call(message, timeoutMs);
        if (!reply || reply->arguments().isEmpty()) return std::nullopt;
        const QVariant value = reply->arguments().at(0).value<QDBusVariant>().variant();
        if (QByteArrayView(property) == "IconName") {
            icon.name = value.toString();
            continue;
        }
        // The list of images arrives as raw D-Bus data and has to be read in its exact order:
        // width, height, then bytes.
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
            // Compares areas, so 48 by 48 (2304) replaces 22 by 22 (484). Of two equal sizes the
            // first stays, and an entry of size zero is not taken.
            if (width * height > icon.width * icon.height) icon = Icon{width, height, bytes, {}};
        }
        argument.endArray();
    }
    return icon;
}

int pixelsNear(const Icon& icon, int red, int green, int blue, int tolerance) {
    int count = 0;
    // Four bytes make a pixel; an incomplete one at the end is skipped.
    for (int i = 0; i + 3 < icon.argb.size(); i += 4) {
        // Read as unsigned, because a plain char may be signed and a value of 200 would then come
        // out as -56.
        const auto* p = reinterpret_cast<const unsigned char*>(icon.argb.constData() + i);
        // The bytes run alpha, red, green, blue. Pixels with an alpha of 200 or less are left out,
        // so faint edges do not count. With a tolerance of 24, a red of 100 accepts 76 to 124.
        if (p[0] > 200 && std::abs(p[1] - red) <= tolerance && std::abs(p[2] - green) <= tolerance &&
            std::abs(p[3] - blue) <= tolerance)
            ++count;
    }
    return count;
}

}  // namespace hv::test::TrayHarness

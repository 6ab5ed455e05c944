#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <optional>
#include <string>

namespace hv::test {

// A desktop for the tray: a private session bus, a private X server and our StatusNotifierWatcher
// (tools/sni-watcher) on that bus, as a panel runs it. start() must run before the QApplication is made.
namespace TrayHarness {

bool start(QString* whyNot);
// The service name of the index-th item that registered (from 0), or empty when none did within the time.
QString waitForItem(int index, int timeoutMs = 5000);
// Calls a method of the item without blocking the event loop (the item is served by this process).
bool callItem(const QString& service, const QString& method, const QVariantList& arguments,
              int timeoutMs = 10000);
// The item's icon as a panel reads it: the largest IconPixmap entry (ARGB, network byte order) or, when
// there is none, the IconName.
struct Icon {
    int width = 0;
    int height = 0;
    QByteArray argb;
    QString name;
    bool operator==(const Icon&) const = default;
};
std::optional<Icon> itemIcon(const QString& service, int timeoutMs = 3000);
// Pixels of the icon near the colour (each channel within `tolerance`).
int pixelsNear(const Icon& icon, int red, int green, int blue, int tolerance = 24);

}  // namespace TrayHarness
}  // namespace hv::test

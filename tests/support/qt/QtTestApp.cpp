#include "support/qt/QtTestApp.h"

#include <QDeadlineTimer>
#include <QFont>
#include <QThread>
#include <cstdlib>

namespace hv::test {

QApplication& qtApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No desktop settings, no accessibility bridge: the same look on every machine.
    setenv("QT_QPA_PLATFORMTHEME", "", 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    static int argc = 1;
    static char name[] = "hv-ui-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    return *app;
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

}  // namespace hv::test

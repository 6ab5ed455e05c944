#include "support/qt/QtTestApp.h"

#include <QDeadlineTimer>
#include <QFont>
#include <QThread>
#include <csignal>
#include <cstdlib>

#include <execinfo.h>
#include <unistd.h>

namespace hv::test {
namespace {

// A crash of a UI test prints its stack (as addresses in the program, for addr2line) before the program
// ends as it would have: a crash seen once in a CI log can then be found. The sanitizers report crashes
// themselves.
void printStackAndDie(int signal) {
    static const char header[] = "\n*** crashed; the stack (addr2line -Cfe <program> <+offset>):\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, header, sizeof header - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void traceCrashes() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    void* warmUp[1];
    ::backtrace(warmUp, 1);  // loads libgcc now, not inside the handler
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) std::signal(signal, &printStackAndDie);
#endif
}

}  // namespace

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
    traceCrashes();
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

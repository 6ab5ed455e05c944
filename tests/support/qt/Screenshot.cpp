/*
 * Runs one X server for the whole process and takes pictures of windows shown on it. start()
 * launches the server, learns its display number through a pipe and sets the environment variables
 * that Qt reads when the application is made; gServer remembers the child for stop(), which also
 * runs at exit. screenshot() shows a window, waits until it is exposed and has settled, then grabs
 * and saves it.
 */
#include "support/qt/Screenshot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <set>

#include "support/qt/QtTestApp.h"

extern char** environ;

namespace hv::test {
namespace {
pid_t gServer = -1;
}

bool XvfbDisplay::start(QString* whyNot) {
    if (gServer > 0) return true;
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) {
        if (whyNot) *whyNot = "Xvfb is not installed (/usr/bin/Xvfb)";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The child keeps only the write end; Xvfb writes the display number it took there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 3 does not carry the close-on-exec flag, so it stays open in Xvfb,
    // which is told to use it by -displayfd 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {xvfb,           "-displayfd", "3",   "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp", nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, xvfb, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (whyNot) *whyNot = "Xvfb could not be started";
        return false;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        // gServer is not set yet, so stop() would not find this child; it is ended and reaped
        // here.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (whyNot) *whyNot = "Xvfb did not report a display";
        return false;
    }
    gServer = pid;
    // A reported number of 99 becomes DISPLAY=:99.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::atexit(&XvfbDisplay::stop);
    return true;
}

void XvfbDisplay::stop() {
    if (gServer <= 0) return;
    kill(gServer, SIGTERM);
    waitpid(gServer, nullptr, 0);
    // Makes a second call do nothing, as when a test calls stop() itself and the exit handler
    // follows.
    gServer = -1;
}

QString screenshotPath(const QString& name) {
    const char* build = std::getenv("HV_BINARY_DIR");
    const QString dir = QString(build ? build : ".") + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

QImage screenshot(QWidget& window, const QString& name, int settleMs) {
    window.show();
    window.raise();
    if (!QTest::qWaitForWindowExposed(&window)) return {};
    QTest::qWait(settleMs);
    QScreen* screen = window.screen();
    const QImage image = screen->grabWindow(window.winId()).toImage();
    if (!image.isNull()) image.save(screenshotPath(name));
    return image;
}

int coloursIn(const QImage& image, const QRect& area) {
    std::set<QRgb> colours;
    // An area wholly outside the picture leaves an empty intersection, and the result is 0.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

}  // namespace hv::test

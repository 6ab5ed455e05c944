#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "Gallery.h"

// Shows every control; with --screenshot FILE it waits for the animations to settle, writes what the screen
// shows of the window to FILE and quits.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot("screenshot", "Write a PNG of the window and quit.", "file");
    parser.addOption(screenshot);
    parser.process(app);

    QWidget* gallery = hv::gallery::buildGallery();
    gallery->show();
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(1500, [gallery, file] {
            const QPixmap shot = gallery->screen()->grabWindow(gallery->winId());
            const bool saved = shot.save(file);
            std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write",
                         qPrintable(file));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}

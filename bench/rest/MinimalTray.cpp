// The floor for a tray program on this toolkit: a status item and a hidden popover window, nothing else.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x2f, 0x6f, 0x8f));
        painter.drawEllipse(3, 3, 16, 16);
    }
    QSystemTrayIcon icon{QIcon(pixmap)};
    QWidget popover(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popover.resize(320, 480);
    QObject::connect(&icon, &QSystemTrayIcon::activated, &popover,
                     [&] { popover.setVisible(!popover.isVisible()); });
    icon.show();
    std::puts("tray ready");
    std::fflush(stdout);
    return QApplication::exec();
}

#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>

class QSystemTrayIcon;
class QPushButton;
class QLabel;
class QWidget;

namespace hv::ui {

// What the user presses to open the popover: the tray icon, or a small window where no tray host runs.
class StatusButton : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    virtual void setImage(const QIcon& image, const QString& name) = 0;
    const QString& imageName() const { return imageName_; }
    // Where the popover opens, in screen coordinates.
    virtual QRect anchor() const = 0;

  signals:
    // Pressed while enabled.
    void pressed();

  protected:
    bool enabled_ = true;
    QString imageName_;
};

// A StatusNotifierItem (or an XEmbed icon) in the desktop's tray.
class TrayStatusButton : public StatusButton {
    Q_OBJECT
  public:
    explicit TrayStatusButton(QObject* parent = nullptr);
    ~TrayStatusButton() override;
    void setImage(const QIcon& image, const QString& name) override;
    // The icon's place when the tray tells it, else where the pointer was when it was pressed (a
    // StatusNotifierItem host gives no geometry).
    QRect anchor() const override;
    QSystemTrayIcon& trayIcon() { return *tray_; }

  private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    QRect pressedAt_;
};

// A small window with the status image and a button that opens the popover under it.
class WindowStatusButton : public StatusButton {
    Q_OBJECT
  public:
    explicit WindowStatusButton(QObject* parent = nullptr);
    ~WindowStatusButton() override;
    void setEnabled(bool enabled) override;
    void setImage(const QIcon& image, const QString& name) override;
    QRect anchor() const override;
    QWidget& window() { return *window_; }
    QPushButton& button() { return *button_; }

  private:
    std::unique_ptr<QWidget> window_;
    QLabel* image_;
    QPushButton* button_;
};

}  // namespace hv::ui

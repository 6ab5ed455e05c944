#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>

namespace hv::ui {

// A pill with a title at the left and an upper-case action pill at the right; it fires on mouse-down.
class InfoButton : public QWidget {
    Q_OBJECT
  public:
    explicit InfoButton(QWidget* parent = nullptr, QSize size = QSize(260, 28));

    std::optional<QString> title() const { return title_; }
    void setTitle(std::optional<QString> title);
    std::optional<QString> actionTitle() const { return actionTitle_; }
    void setActionTitle(std::optional<QString> actionTitle);
    QColor primaryColor;
    QColor secondaryColor;
    double fontSize = 11;

    void setupLayers();
    void updateLayers();

    // Frames (in the outer pill's coordinates, y down) and texts of the last layout.
    QRectF backgroundFrame() const { return background_; }
    QRectF actionFrame() const { return action_; }
    QRectF actionTextFrame() const { return actionText_; }
    QRectF titleFrame() const { return titleText_; }
    QString shownActionText() const { return shownAction_; }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QFont textFont() const;
    std::optional<QString> title_;
    std::optional<QString> actionTitle_;
    QRectF background_, action_, actionText_, titleText_;
    QString shownAction_;
};

}  // namespace hv::ui

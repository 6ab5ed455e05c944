#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace hv::ui {

// Tells the user whether the feedback was sent: an image, a message and an OK button that closes the window.
// However it closes (OK, Escape, the title bar's button), it ends with QDialog::finished.
class FeedbackResponseViewControllerSheet : public QDialog {
    Q_OBJECT
  public:
    enum class FeedbackResponseState { success, error };

    explicit FeedbackResponseViewControllerSheet(QWidget* parent = nullptr);

    QLabel* const imageView;
    QLabel* const messageTextField;
    QPushButton* const okButton;
    FeedbackResponseState state = FeedbackResponseState::success;

    void okButtonAction();

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace hv::ui

#pragma once

#include <QDialog>

class QPushButton;
class QPlainTextEdit;

namespace hv::ui {

// The sheet with the licence notices of the open-source components the application includes.
class CopyrightsViewController : public QDialog {
    Q_OBJECT
  public:
    explicit CopyrightsViewController(QWidget* parent = nullptr);

    QPlainTextEdit* textView;
    QPushButton* closeButton;

    // Shown over its parent's window; it is gone once closed.
    void present();
    // The notices: a "# <name>" heading per component with its address and licence.
    static QString notices();
};

}  // namespace hv::ui

/*
 * Shows the licence notices, read from a text resource built into the application, in a
 * window-modal sheet that deletes itself when closed.
 */
#include "ui/settings/CopyrightsViewController.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

CopyrightsViewController::CopyrightsViewController(QWidget* parent) : QDialog(parent, Qt::Sheet) {
    setObjectName(QStringLiteral("CopyrightsViewController"));
    // Closing deletes the dialog, so it has to be created with new and its pointer must not be
    // used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(791);
    setMinimumHeight(452);
    textView = new QPlainTextEdit(this);
    textView->setReadOnly(true);
    // Rules out selecting text and scrolling by keyboard; the scroll bar is kept visible for the
    // long text.
    textView->setTextInteractionFlags(Qt::NoTextInteraction);
    textView->setFrameShape(QFrame::NoFrame);
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView->viewport()->setAutoFillBackground(false);
    textView->setPlainText(notices());
    closeButton = new QPushButton(L(QStringLiteral("General.Ok"), QStringLiteral("Ok")), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);
    layout->setSpacing(8);
    layout->addWidget(textView, 1);
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    connect(closeButton, &QPushButton::clicked, this, [this] {
        HV_LOG_VERBOSE("close(sender:)");
        close();
    });
}

// open() returns at once, unlike exec(), so the caller goes on while the sheet is still up.
void CopyrightsViewController::present() {
    open();
}

// If the resource cannot be opened the result is an empty string, and the sheet then appears
// without text. The file is read as UTF-8.
QString CopyrightsViewController::notices() {
    QFile file(QStringLiteral(":/hv/settings/licenses.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace hv::ui

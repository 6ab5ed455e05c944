#include "ui/feedback/FeedbackDebugDataViewController.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBlock>

#include "platform/MainQueue.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

FeedbackDebugDataCellView::FilePicker FeedbackDebugDataCellView::filePicker =
    [](QWidget* parent, const QString& title,
       const std::filesystem::path& proposed) -> std::optional<std::filesystem::path> {
    QFileDialog dialog(parent, title, QString::fromStdString(proposed.string()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QString::fromStdString(proposed.string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
};

FeedbackDebugDataTextView::FeedbackDebugDataTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On the row's own background, indented under the title.
    setViewportMargins(30, 0, 0, 6);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FeedbackDebugDataTextView::setText(const QString& text) {
    // A final line break would show as an empty last line.
    setPlainText(text.endsWith('\n') ? text.chopped(1) : text);
    // The text's own lines, at most maxLines: wrapped lines and the rest are reached by scrolling.
    const int lines = std::min(document()->blockCount(), maxLines);
    const QMargins margins = viewportMargins();
    setFixedHeight(lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) +
                   margins.top() + margins.bottom() + 2);
}

FeedbackDebugDataCellView::FeedbackDebugDataCellView(QWidget* parent)
    : QWidget(parent),
      switchButton(new SwitchButton(this)),
      titleLabel(new QLabel(this)),
      disclosureButton(new QToolButton(this)),
      saveLogButton(new QPushButton(this)),
      debugDataLabel(new FeedbackDebugDataTextView(this)) {
    switchButton->setFixedSize(40, 24);
    disclosureButton->setCheckable(true);
    disclosureButton->setArrowType(Qt::RightArrow);
    disclosureButton->setAutoRaise(true);
    saveLogButton->setText(L("SendFeedback.DebugData.saveLog", "Save log…"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    auto* line = new QHBoxLayout;
    line->addWidget(disclosureButton);
    line->addWidget(titleLabel, 1);
    line->addWidget(saveLogButton);
    line->addWidget(switchButton);
    layout->addLayout(line);
    layout->addWidget(debugDataLabel);
    connect(switchButton, &SwitchButton::clicked, this, [this] { enableAction(); });
    connect(disclosureButton, &QToolButton::clicked, this, [this] { disclosureAction(); });
    connect(saveLogButton, &QPushButton::clicked, this, [this] { saveLogAction(); });
}

void FeedbackDebugDataCellView::configure(std::shared_ptr<Feedback::DebugData> row,
                                          std::weak_ptr<Feedback> model) {
    debugData = std::move(row);
    feedback = std::move(model);
    debugData->observer = this;
    switchButton->isAnimated = false;
    switchButton->state = debugData->isEnabled ? 1 : 0;
    switchButton->updateState();
    switchButton->isAnimated = true;
    saveLogButton->setHidden(debugData->group != feedback::DebugDataGroup::appLog);
    titleLabel->setText(debugData->title());
    debugDataLabel->setText(QString::fromStdString(debugData->debugDataString));
    debugDataLabel->setHidden(!debugData->isExpanded);
    disclosureButton->setChecked(debugData->isExpanded);
    disclosureButton->setArrowType(debugData->isExpanded ? Qt::DownArrow : Qt::RightArrow);
}

void FeedbackDebugDataCellView::enableAction() {
    if (!debugData) return;
    debugData->isEnabled = switchButton->isOn();
    if (auto* observer = debugData->observerInterface()) {
        observer->observedSwitch()->state = debugData->isEnabled ? 1 : 0;
        observer->observedSwitch()->updateState();
    }
}

void FeedbackDebugDataCellView::disclosureAction() {
    if (!debugData) return;
    debugData->isExpanded = disclosureButton->isChecked();
    disclosureButton->setArrowType(debugData->isExpanded ? Qt::DownArrow : Qt::RightArrow);
    debugDataLabel->setVisible(debugData->isExpanded);
}

std::filesystem::path FeedbackDebugDataCellView::proposedLogFile(const QDateTime& now) {
    return std::filesystem::path(QDir::homePath().toStdString()) /
           ("Halvane-" + now.toString(QStringLiteral("yyyyMMdd-HHmm")).toStdString() + ".txt");
}

void FeedbackDebugDataCellView::saveLogAction() {
    saveLogButton->setEnabled(false);
    const QString title = L("GeneralSettingsViewControllerPickLogDirectoryDialogTitle", "Save log to",
                            "Dialog title where the user can pick a directory to save files to.");
    if (auto file = filePicker(window(), title, proposedLogFile(QDateTime::currentDateTime()))) {
        auto model = feedback.lock();
        if (model && model->host() && model->host()->writeLog) model->host()->writeLog(*file);
    }
    saveLogButton->setEnabled(true);
}

FeedbackDebugDataViewController::FeedbackDebugDataViewController(std::shared_ptr<Feedback> feedback,
                                                                 QWidget* parent)
    : FeedbackBaseViewController(std::move(feedback), parent),
      tableView(new QScrollArea(this)),
      selectAllButton(new QPushButton(L("SendFeedback.DebugData.sendAll", "Send all"), this)),
      selectNoneButton(new QPushButton(L("SendFeedback.DebugData.sendNone", "Send none"), this)),
      rows_(new QWidget),
      rowsLayout_(new QVBoxLayout(rows_)) {
    rowsLayout_->setSpacing(0);
    rowsLayout_->addStretch();
    tableView->setWidget(rows_);
    tableView->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAllButton);
    buttons->addWidget(selectNoneButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(selectAllButton, &QPushButton::clicked, this, [this] { selectAllAction(); });
    connect(selectNoneButton, &QPushButton::clicked, this, [this] { selectNoneAction(); });
    // Posted on the GUI thread after every collection.
    readyToken_ = NotificationCenter::defaultCenter().addObserver(
        Feedback::debugDataReadyNotification, [this](const Notification&) { debugDataReady(); });
}

std::vector<FeedbackDebugDataCellView*> FeedbackDebugDataViewController::cells() const {
    std::vector<FeedbackDebugDataCellView*> list;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (auto* cell = qobject_cast<FeedbackDebugDataCellView*>(rowsLayout_->itemAt(i)->widget()))
            list.push_back(cell);
    }
    return list;
}

void FeedbackDebugDataViewController::debugDataReady() {
    for (auto* cell : cells()) {
        rowsLayout_->removeWidget(cell);
        delete cell;
    }
    if (!feedback) return;
    for (const auto& row : feedback->debugData) {
        auto* cell = new FeedbackDebugDataCellView(rows_);
        cell->configure(row, feedback);
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, cell);
    }
}

void FeedbackDebugDataViewController::setAll(bool enabled) {
    if (!feedback) return;
    for (const auto& row : feedback->debugData) {
        row->isEnabled = enabled;
        if (auto* observer = row->observerInterface()) {
            observer->observedSwitch()->state = enabled ? 1 : 0;
            observer->observedSwitch()->updateState();
        }
    }
}

void FeedbackDebugDataViewController::selectAllAction() {
    setAll(true);
}

void FeedbackDebugDataViewController::selectNoneAction() {
    setAll(false);
}

}  // namespace hv::ui

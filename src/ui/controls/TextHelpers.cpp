/*
 * Builds labels with a given font and colour, formats text in a QTextEdit and converts HTML and
 * icons. Formatting works by searching the document: find() returns a cursor that selects the
 * match, and merging a format into it changes only the properties that format sets. Text that does
 * not occur is passed over silently. setText() replaces the whole document, so a setBold() on the
 * same view has to come after it.
 */
#include "ui/controls/TextHelpers.h"

#include <QLabel>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include "ui/controls/Palette.h"

namespace hv::ui {

QLabel* makeLabel(QWidget* parent, double pointSize, const QColor& color, QFont::Weight weight) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* makeWrappedLabel(QWidget* parent, double pointSize, const QColor& color, QFont::Weight weight) {
    auto* label = makeLabel(parent, pointSize, color, weight);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

void setBold(QTextEdit& view, const QString& part, double fontSize) {
    QTextDocument* document = view.document();
    if (!document || part.isEmpty()) return;
    QTextCursor found = document->find(part, 0, QTextDocument::FindCaseSensitively);
    if (found.isNull()) return;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontPointSize(fontSize);
    found.mergeCharFormat(bold);
}

void setText(QTextEdit& view, const QString& text, const std::map<QString, QString>& links, double fontSize,
             const QColor& color, std::optional<QColor> linkColor) {
    // Built apart from the view and shown only when text and links are complete; the view is its
    // parent and so owns it.
    auto* document = new QTextDocument(&view);
    QTextCursor cursor(document);
    QTextBlockFormat paragraph;
    paragraph.setAlignment(view.alignment());
    paragraph.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    // Must precede the insertion: each line feed in the text starts a paragraph that takes over
    // this format. The 2 is extra distance between lines, not double spacing.
    cursor.setBlockFormat(paragraph);
    QTextCharFormat body;
    QFont light = view.font();
    light.setPointSizeF(fontSize);
    light.setWeight(QFont::Light);
    body.setFont(light);
    body.setForeground(color);
    cursor.insertText(text, body);
    const QColor linkShade = linkColor.value_or(HalvaneColor::yellow());
    // Keys come in sorted order and each search starts at the beginning, so a later key wins where
    // matches overlap. With "Terms" and "Terms of Service" on the text "Terms of Service", the
    // longer key comes second and its target covers the whole phrase.
    for (const auto& [part, target] : links) {
        QTextCursor found = document->find(part, 0, QTextDocument::FindCaseSensitively);
        if (found.isNull()) continue;
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(target);
        link.setForeground(linkShade);
        found.mergeCharFormat(link);
    }
    // Added to the present flags, so whatever the view already allowed, such as editing, stays
    // allowed.
    view.setTextInteractionFlags(view.textInteractionFlags() | Qt::TextSelectableByMouse |
                                 Qt::LinksAccessibleByMouse);
    view.setDocument(document);
}

std::optional<QTextDocumentFragment> attributedStringFromHtml(const QString& html) {
    // The optional always holds a fragment; empty HTML gives an empty one.
    return QTextDocumentFragment::fromHtml(html);
}

std::optional<QImage> resized(const QIcon& image, QSize size, double devicePixelRatio) {
    if (image.isNull() || size.isEmpty()) return std::nullopt;
    // The size is in logical units: 16 by 16 at ratio 2 asks for up to 32 by 32 pixels. An icon
    // that is not null can still yield no pixmap, hence the second check.
    QImage drawn = image.pixmap(size, devicePixelRatio).toImage();
    if (drawn.isNull()) return std::nullopt;
    return drawn;
}

}  // namespace hv::ui

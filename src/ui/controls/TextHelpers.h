#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>
#include <map>
#include <optional>

class QLabel;
class QTextEdit;
class QWidget;
class QTextDocumentFragment;

namespace hv::ui {

// A label of the given size, weight and text colour.
QLabel* makeLabel(QWidget* parent, double pointSize, const QColor& color,
                  QFont::Weight weight = QFont::Normal);
// The same, wrapping its text and centring each line.
QLabel* makeWrappedLabel(QWidget* parent, double pointSize, const QColor& color,
                         QFont::Weight weight = QFont::Normal);

// Makes the first occurrence of `part` bold at the given size; nothing when it does not occur.
void setBold(QTextEdit& view, const QString& part, double fontSize);
// Sets the text in a light font of the given size and colour, line spacing 2, and turns the first occurrence
// of each key of `links` into a link to its value; links take `linkColor`, the highlighted yellow without
// one.
void setText(QTextEdit& view, const QString& text, const std::map<QString, QString>& links, double fontSize,
             const QColor& color, std::optional<QColor> linkColor = std::nullopt);
// Rich text read from HTML (no remote resources are fetched).
std::optional<QTextDocumentFragment> attributedStringFromHtml(const QString& html);
// The image drawn anew at the size; none when it has nothing to draw.
std::optional<QImage> resized(const QIcon& image, QSize size, double devicePixelRatio = 1);

}  // namespace hv::ui

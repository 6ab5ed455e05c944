#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

namespace hv::ui {

// Extra attributes laid over a whole button title.
struct TitleAttributes {
    std::optional<bool> underline;
    std::optional<bool> strikeOut;
    // Extra space after every character, in points.
    std::optional<double> kern;
    // Replaces the title's colour.
    std::optional<QColor> foregroundColor;

    bool operator==(const TitleAttributes&) const = default;
};

// A button title with its colour, alignment, font size and weight; extra attributes cover the whole text.
void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color,
                        Qt::Alignment alignment, const std::optional<TitleAttributes>& attributes,
                        double fontSize, QFont::Weight weight);
// Centred, no extra attributes, 15 points, thin.
void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color);
// The title a checkable button shows while it is checked, centred, without extra attributes. The plain
// title comes back when the button is unchecked.
void setAttributedAlternateTitle(QAbstractButton& button, const QString& text, const QColor& color,
                                 double fontSize = 15, QFont::Weight weight = QFont::Thin);

}  // namespace hv::ui

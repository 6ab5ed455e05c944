/*
 * Gives a button a normal and a checked title, each with its own font and colour. The setters
 * store a title in a Titles object attached to the button and apply it at once; after that, each
 * toggle picks the title again.
 */
#include "ui/controls/ButtonTitles.h"

namespace hv::ui {

namespace {

struct Title {
    QString text;
    QColor color;
    Qt::Alignment alignment = Qt::AlignHCenter;
    TitleAttributes attributes;
    double fontSize = 15;
    QFont::Weight weight = QFont::Thin;
};

// Both titles of one button, kept on it; the alternate one stands while the button is checked.
class Titles : public QObject {
  public:
    explicit Titles(QAbstractButton& button) : QObject(&button), button_(button) {
        connect(&button, &QAbstractButton::toggled, this, [this] { apply(); });
    }

    static Titles& of(QAbstractButton& button) {
        // The helper is looked up among the button's children, so setting a title again reuses it
        // instead of connecting a second one. The class has no Q_OBJECT, hence dynamic_cast rather
        // than qobject_cast.
        for (QObject* child : button.children()) {
            if (auto* titles = dynamic_cast<Titles*>(child)) return *titles;
        }
        // The button is its parent and deletes it.
        return *new Titles(button);
    }

    std::optional<Title> normal, alternate;

    void apply() {
        // A checked button without an alternate title keeps the normal one.
        const auto& title = button_.isChecked() && alternate ? alternate : normal;
        if (!title) return;
        QFont font = button_.font();
        font.setPointSizeF(title->fontSize);
        font.setWeight(title->weight);
        // Unset attributes are written as their defaults, because the font comes from the button
        // and may still carry the underline or spacing of the other title.
        font.setUnderline(title->attributes.underline.value_or(false));
        font.setStrikeOut(title->attributes.strikeOut.value_or(false));
        font.setLetterSpacing(QFont::AbsoluteSpacing, title->attributes.kern.value_or(0));
        button_.setFont(font);
        button_.setText(title->text);
        const QColor color = title->attributes.foregroundColor.value_or(title->color);
        const Qt::Alignment a = title->alignment;
        const char* align = a & Qt::AlignRight ? "right" : a & Qt::AlignLeft ? "left" : "center";
        // This replaces the button's whole style sheet, so styles set on the button elsewhere are
        // lost at the next toggle.
        button_.setStyleSheet(QStringLiteral("QAbstractButton { color: %1; text-align: %2; border: none; }")
                                  .arg(color.name(QColor::HexArgb), QString::fromLatin1(align)));
    }

  private:
    QAbstractButton& button_;
};

}  // namespace

void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color,
                        Qt::Alignment alignment, const std::optional<TitleAttributes>& attributes,
                        double fontSize, QFont::Weight weight) {
    auto& titles = Titles::of(button);
    // If the button is checked and has an alternate title, the new text shows only after it is
    // unchecked.
    titles.normal = Title{text, color, alignment, attributes.value_or(TitleAttributes{}), fontSize, weight};
    titles.apply();
}

void setAttributedTitle(QAbstractButton& button, const QString& text, const QColor& color) {
    setAttributedTitle(button, text, color, Qt::AlignHCenter, std::nullopt, 15, QFont::Thin);
}

void setAttributedAlternateTitle(QAbstractButton& button, const QString& text, const QColor& color,
                                 double fontSize, QFont::Weight weight) {
    auto& titles = Titles::of(button);
    titles.alternate = Title{text, color, Qt::AlignHCenter, {}, fontSize, weight};
    titles.apply();
}

}  // namespace hv::ui

/*
 * Builds a single window that shows samples of the application's custom controls in fixed states,
 * side by side. A sample is created and set up, wrapped by cell with a caption, and placed in a
 * grid. Its size has to be set before wrapping, because cell freezes the size the control has at
 * that moment. Wrapping also settles ownership: the box owns the control and the window owns the
 * box, so deleting the window deletes the samples. Groups of small controls are first collected in
 * a plain container, whose size is worked out by hand.
 */
#include "Gallery.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/ActivitySpinner.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/ColoredButton.h"
#include "ui/controls/ConnectionSwitch.h"
#include "ui/controls/HV8ImageCleanButton.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/controls/HV8PopUpButton.h"
#include "ui/controls/HV8RoundedYellowPushButton.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/Images.h"
#include "ui/controls/InfoButton.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/Palette.h"
#include "ui/controls/StatusBadges.h"
#include "ui/controls/SwitchButton.h"
#include "ui/controls/TableCells.h"
#include "ui/controls/TextFieldBackgroundView.h"

namespace hv::gallery {
namespace {

using namespace hv::ui;

// The palette and font are copied, changed and set back, because the getters give read-only
// access. WindowText is the role a QLabel draws its text with, and the pixel size replaces
// whatever point size the font had.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colors::secondaryText());
    label->setPalette(palette);
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    return label;
}

// A control above its caption, at its own size.
QWidget* cell(QWidget* control, const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    control->setParent(box);
    // A size already set is frozen as it is, so the layout can neither stretch nor shrink the
    // control: a button resized to 140 by 32 stays that way. If its width or height is zero or
    // less, the size hint is used instead.
    control->setFixedSize(control->size().isValid() && !control->size().isEmpty() ? control->size()
                                                                                  : control->sizeHint());
    column->addWidget(control, 0, Qt::AlignHCenter);
    column->addWidget(caption(text, box), 0, Qt::AlignHCenter);
    return box;
}

}  // namespace

// The window comes back hidden and without a parent, so the caller has to show it and delete it. A
// QApplication must exist before the call, as for any QWidget.
QWidget* buildGallery() {
    auto* window = new QWidget;
    window->setWindowTitle("Halvane VPN controls");
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Colors::windowBackground());
    window->setPalette(palette);
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);

    // Row 0: the connect switch in its three states.
    auto* off = new ConnectionSwitch(nullptr, QSize(150, 150));
    auto* connecting = new ConnectionSwitch(nullptr, QSize(150, 150));
    connecting->setButtonState(ConnectionButtonState::activity);
    auto* on = new ConnectionSwitch(nullptr, QSize(150, 150));
    on->setButtonState(ConnectionButtonState::on);
    grid->addWidget(cell(off, "ConnectionSwitch off", window), 0, 0);
    grid->addWidget(cell(connecting, "ConnectionSwitch activity", window), 0, 1);
    grid->addWidget(cell(on, "ConnectionSwitch on", window), 0, 2);
    auto* spinner = new ActivitySpinner(nullptr, QSize(40, 40));
    spinner->startAnimation();
    grid->addWidget(cell(spinner, "ActivitySpinner", window), 0, 3);

    // Row 1: switches and the strength bar.
    auto* switchOff = new SwitchButton;
    auto* switchOn = new SwitchButton;
    switchOn->isAnimated = false;
    switchOn->setIsOn(true);
    auto* switchDisabled = new SwitchButton;
    switchDisabled->setEnabled(false);
    grid->addWidget(cell(switchOff, "SwitchButton off", window), 1, 0);
    grid->addWidget(cell(switchOn, "SwitchButton on", window), 1, 1);
    grid->addWidget(cell(switchDisabled, "SwitchButton disabled", window), 1, 2);
    auto* bars = new QWidget;
    auto* barColumn = new QVBoxLayout(bars);
    barColumn->setSpacing(3);
    barColumn->setContentsMargins(0, 0, 0, 0);
    for (int score = 0; score <= 6; ++score) {
        auto* bar = new PasswordStrengthIndicator(bars);
        bar->setFixedSize(120, 4);
        bar->setStrengthScore(score);
        barColumn->addWidget(bar);
    }
    // Seven bars of 4 pixels and six gaps of 3 make 28 + 18 = 46 pixels. A different score range,
    // bar height or spacing needs this sum changed too, since cell fixes the container at this
    // size.
    bars->resize(120, 7 * 4 + 6 * 3);
    grid->addWidget(cell(bars, "PasswordStrength 0-6", window), 1, 3);

    // Row 2: buttons.
    auto* yellow = new HV8YellowButton;
    yellow->setTitle("Connect");
    yellow->resize(140, 32);
    // Has the same title and size as the button before it, so the two samples differ only in being
    // enabled or disabled.
    auto* yellowOff = new HV8YellowButton;
    yellowOff->setTitle("Connect");
    yellowOff->setEnabled(false);
    yellowOff->resize(140, 32);
    auto* clear = new HV8ClearButton;
    clear->setTitle("Forgot password?");
    clear->resize(140, 24);
    auto* white = new HV8WhiteClearButton;
    white->setTitle("Create account");
    white->resize(140, 24);
    grid->addWidget(cell(yellow, "HV8YellowButton", window), 2, 0);
    grid->addWidget(cell(yellowOff, "HV8YellowButton disabled", window), 2, 1);
    grid->addWidget(cell(clear, "HV8ClearButton", window), 2, 2);
    grid->addWidget(cell(white, "HV8WhiteClearButton", window), 2, 3);

    // Row 3: more buttons.
    auto* refer = new HV8ReferAFriendButton;
    refer->setTitle("Refer a friend");
    refer->resize(150, 24);
    auto* tabs = new QWidget;
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(4);
    // Both pairs must have the same type, const char* and int, for the braces to form a list the
    // loop can run over. One tab gets state 1 and the other state 0, so the two can be compared.
    for (auto [title, state] : {std::pair{"Sign in", 1}, std::pair{"Sign up", 0}}) {
        auto* tab = new HV8RoundedYellowPushButton(tabs);
        tab->setTitle(title);
        tab->setState(state);
        tab->setFixedSize(80, 28);
        tabRow->addWidget(tab);
    }
    tabs->resize(164, 28);
    auto* info = new InfoButton(nullptr, QSize(220, 26));
    info->setTitle(QString("Your plan ends in 3 days"));
    info->setActionTitle(QString("Renew"));
    auto* popup = new HV8PopUpButton;
    popup->addItems({"Automatic", "WireGuard", "IKEv2"});
    popup->resize(140, 26);
    grid->addWidget(cell(refer, "HV8ReferAFriendButton", window), 3, 0);
    grid->addWidget(cell(tabs, "HV8RoundedYellowPushButton", window), 3, 1);
    grid->addWidget(cell(info, "InfoButton", window), 3, 2);
    grid->addWidget(cell(popup, "HV8PopUpButton", window), 3, 3);

    // Row 4: fields.
    auto* plain = new TextFieldBackgroundView(nullptr, QSize(220, 44));
    plain->setPlaceholderString(QString("Search locations"));
    plain->setIconImage(Images::named(Images::giftbox));
    auto* top = new TextFieldBackgroundView(nullptr, QSize(220, 44));
    top->setRoundCorners(1);
    top->setStringValue("alice@example.com");
    auto* bottom = new TextFieldBackgroundView(nullptr, QSize(220, 44));
    bottom->errorString = "Wrong password";
    bottom->setSecure(true);
    bottom->setRoundCorners(2);
    bottom->setStringValue("hunter2");
    auto* login = new LoginUserInputField(nullptr, QSize(220, 30));
    login->setPlaceholderString(QString("E-mail"));
    auto* password = new LoginUserInputField(nullptr, QSize(220, 30));
    password->setSecure(true);
    password->setStringValue("hunter2");
    grid->addWidget(cell(plain, "TextFieldBackgroundView icon", window), 4, 0);
    grid->addWidget(cell(top, "round top", window), 4, 1);
    grid->addWidget(cell(bottom, "round bottom, error, secure", window), 4, 2);
    auto* logins = new QWidget;
    auto* loginColumn = new QVBoxLayout(logins);
    loginColumn->setContentsMargins(0, 0, 0, 0);
    // The two fields were made without a parent and go into the container instead of through cell,
    // so their size is fixed here by hand.
    login->setParent(logins);
    login->setFixedSize(220, 30);
    password->setParent(logins);
    password->setFixedSize(220, 30);
    loginColumn->addWidget(login);
    loginColumn->addWidget(password);
    // Two fields of 30 pixels take 60 of the 66, which leaves 6 for the gap between them.
    logins->resize(220, 66);
    grid->addWidget(cell(logins, "LoginUserInputField", window), 4, 3);

    // Row 5: colours and flags.
    auto* swatches = new QWidget;
    auto* swatchRow = new QHBoxLayout(swatches);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    swatchRow->setSpacing(2);
    // Taking these addresses works because the accessors return references; a colour returned by
    // value would not compile here.
    for (const QColor* c : {&Colors::accent(), &Colors::errorText(), &Colors::secondaryText(),
                            &Colors::separator(), &Colors::panelBackground(), &Colors::surface(),
                            &HalvaneColor::green(), &HalvaneColor::midnight()}) {
        auto* swatch = new ColoredButton(swatches);
        swatch->setButtonColor(*c);
        swatch->setFixedSize(22, 22);
        swatchRow->addWidget(swatch);
    }
    // Eight swatches of 22 pixels and seven gaps of 2 need 190; 8 * 24 = 192 counts a gap for
    // every swatch and leaves 2 spare.
    swatches->resize(8 * 24, 22);
    // The last two numbers are the row span and column span: the swatches take columns 0 and 1,
    // and the flags take columns 2 and 3 of the same row.
    grid->addWidget(cell(swatches, "Colors", window), 5, 0, 1, 2);
    auto* flags = new QWidget;
    auto* flagRow = new QHBoxLayout(flags);
    flagRow->setContentsMargins(0, 0, 0, 0);
    for (const char* code : {"de", "fr", "jp", "us", "br", "se"}) {
        auto* flag = new QLabel(flags);
        // The size is in device-independent pixels, and the ratio asks the icon for enough real
        // ones: at a ratio of 2, 28 by 21 becomes 56 by 42, so the flags stay sharp on dense
        // screens.
        flag->setPixmap(Images::named(code).pixmap(QSize(28, 21), window->devicePixelRatioF()));
        flagRow->addWidget(flag);
    }
    flags->resize(6 * 34, 22);
    grid->addWidget(cell(flags, "flags", window), 5, 2, 1, 2);

    // Row 6: navigation bar, a table row, badges.
    auto* bar = new HV8NavigationBar;
    bar->titleLabel()->setText("Countries");
    bar->setHasBackButton(true);
    bar->setHasSearchField(true);
    bar->searchField()->setPlaceholderText("Search");
    bar->resize(460, 56);
    grid->addWidget(cell(bar, "HV8NavigationBar", window), 6, 0, 1, 2);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* label = new TextFieldTableCellView(row);
    TableItemTextField text;
    text.title = "Kill switch";
    label->configure(text);
    QPalette labelPalette = label->textField->palette();
    labelPalette.setColor(QPalette::WindowText, Colors::primaryText());
    label->textField->setPalette(labelPalette);
    auto* checkbox = new CheckboxTableCellView(row);
    TableItemBool setting;
    setting.isOn = true;
    checkbox->configure(setting);
    rowLayout->addWidget(label);
    rowLayout->addWidget(checkbox);
    row->resize(200, 30);
    grid->addWidget(cell(row, "Table row (text + checkbox)", window), 6, 2);
    auto* badges = new QWidget;
    auto* badgeRow = new QHBoxLayout(badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    // Shows 42 with the flags clear next to 100 with the first flag set. The values are
    // positional, so reordering the members of LocationLoad would change what these samples mean.
    for (LocationLoad load : {LocationLoad{false, false, false, 42}, LocationLoad{true, false, false, 100}}) {
        auto* badge = new LocationLoadView(badges);
        badge->update(load);
        QPalette p = badge->loadLabel->palette();
        p.setColor(QPalette::WindowText, Colors::secondaryText());
        badge->loadLabel->setPalette(p);
        badgeRow->addWidget(badge);
    }
    auto* ping = new PingTextField(badges);
    // A fixed result is handed over directly, so the sample does not depend on a real measurement.
    ping->pingDidFinish(0.0384, false);
    QPalette pingPalette = ping->palette();
    pingPalette.setColor(QPalette::WindowText, Colors::secondaryText());
    ping->setPalette(pingPalette);
    badgeRow->addWidget(ping);
    badges->resize(200, 24);
    grid->addWidget(cell(badges, "LocationLoadView, PingTextField", window), 6, 3);
    return window;
}

}  // namespace hv::gallery

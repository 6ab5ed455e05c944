/*
 * Drives the connection test page: the tester reports each step's start and end and the end of the
 * whole run, and the page turns these reports into visible rows of labels. A run starts from the
 * button or from a request waiting in the settings tabs, and both ways meet in runTest(). The
 * reports come back through a small observer object, which the page owns and cuts off when it is
 * destroyed. running_ spans the time from runTest() to onCheckEnd(), and the button is hidden for
 * just as long. A passed run also signs in if needed and clears the connection issue.
 */
#include "ui/settings/CheckConnectionViewController.h"

#include <QGridLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/settings/ScaledFont.h"

namespace hv::ui {

using connection::ConnectionCheckerResult;
using connection::ConnectionCheckerStep;

// The tester holds its observer weakly; this one forwards to the page while the page exists.
class CheckConnectionViewController::Observer final : public connection::ConnectionCheckerObserver {
  public:
    explicit Observer(CheckConnectionViewController* page) : page_(page) {}
    void onCheckStart(ConnectionCheckerStep step) override {
        if (page_) page_->onCheckStart(step);
    }
    void onCheckComplete(ConnectionCheckerStep step, ConnectionCheckerResult result) override {
        if (page_) page_->onCheckComplete(step, result);
    }
    void onCheckEnd(ConnectionCheckerResult result) override {
        if (page_) page_->onCheckEnd(result);
    }
    // After this call each forward does nothing, so a tester that still holds the observer for a
    // moment cannot reach a destroyed page.
    void detach() { page_ = nullptr; }

  private:
    // Not owned; null once the page is gone, which is why every forward tests it first.
    CheckConnectionViewController* page_;
};

namespace {
// Both kinds of success count, with or without the proxy; any other result is shown as a failure.
bool passed(ConnectionCheckerResult result) {
    return result == ConnectionCheckerResult::success ||
           result == ConnectionCheckerResult::successWithMetaProxy;
}

// Works on a copy of the label's palette and changes the text colour alone, so the other colours
// stay as they were.
void colour(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
}  // namespace

// Members are initialised in the order the header declares them: viewModel and checker come before
// services_. The checker can therefore still read services.reachability here; declaring services_
// above it would make it read a moved-from object.
CheckConnectionViewController::CheckConnectionViewController(SettingsServices services, QWidget* parent)
    : KeepOpenRequesterViewController(parent),
      viewModel(std::make_shared<FormattedAppVersionUseCase>()),
      checker(services.reachability ? std::make_shared<connection::ConnectionChecker>(services.reachability)
                                    : std::make_shared<connection::ConnectionChecker>()),
      services_(std::move(services)),
      observer_(std::make_shared<Observer>(this)) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setObjectName(QStringLiteral("CheckConnectionViewController"));
    checker->setApiDelegate(services_.checkerApi);
    // observer_ holds the owning reference. With only the tester's weak one, the observer would be
    // gone at once and no report would arrive.
    checker->setObserver(observer_);

    auto makeLabel = [this](bool bold = false) {
        auto* label = new QLabel(this);
        if (bold) {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
        }
        return label;
    };
    appNameDataLabel = makeLabel(true);
    appNameDataLabel->setFont(scaledFont(appNameDataLabel->font(), 1.4));
    versionTitleLabel = makeLabel();
    versionNumberLabel = makeLabel();
    headerLabel = makeLabel();
    headerLabel->setWordWrap(true);
    reachabilityTitleLabel = makeLabel();
    reachabilityResultLabel = makeLabel(true);
    internetTitleLabel = makeLabel();
    internetResultLabel = makeLabel(true);
    apiTitleLabel = makeLabel();
    apiResultLabel = makeLabel(true);
    portTitleLabel = makeLabel();
    portResultLabel = makeLabel(true);
    resultLabel = makeLabel(true);
    runTestButton = new QPushButton(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto* version = new QHBoxLayout;
    version->addWidget(versionTitleLabel);
    version->addWidget(versionNumberLabel, 1);
    layout->addWidget(appNameDataLabel);
    layout->addLayout(version);
    layout->addSpacing(8);
    layout->addWidget(headerLabel);
    layout->addSpacing(8);
    auto* steps = new QGridLayout;
    steps->setHorizontalSpacing(24);
    steps->setVerticalSpacing(8);
    int row = 0;
    const std::pair<QLabel*, QLabel*> rows[] = {{reachabilityTitleLabel, reachabilityResultLabel},
                                                {internetTitleLabel, internetResultLabel},
                                                {apiTitleLabel, apiResultLabel},
                                                {portTitleLabel, portResultLabel}};
    // The array's order is the order on screen: reachability in row 0 down to the ports in row 3.
    // Title and outcome share a row because row is only raised with the second widget.
    for (auto [title, outcome] : rows) {
        // Hidden rows keep their place, so the rows do not move while a run goes on.
        for (QLabel* label : {title, outcome}) {
            QSizePolicy policy = label->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            label->setSizePolicy(policy);
        }
        steps->addWidget(title, row, 0);
        steps->addWidget(outcome, row++, 1);
    }
    // The empty third column takes the spare width, so the outcomes stay next to their titles.
    steps->setColumnStretch(2, 1);
    layout->addLayout(steps);
    layout->addSpacing(8);
    layout->addWidget(resultLabel);
    layout->addStretch(1);
    layout->addWidget(runTestButton, 0, Qt::AlignRight);

    versionTitleLabel->setText(viewModel.versionTitle);
    versionNumberLabel->setText(viewModel.appVersion->formattedVersion());
    appNameDataLabel->setText(CheckConnectionViewModel::appName());
    headerLabel->setText(viewModel.headerTitle);
    runTestButton->setText(viewModel.runTestTitle);
    reachabilityTitleLabel->setText(viewModel.reachabilityTitle);
    internetTitleLabel->setText(viewModel.internetTitle);
    apiTitleLabel->setText(viewModel.apiTitle);
    portTitleLabel->setText(viewModel.portTitle);
    connect(runTestButton, &QPushButton::clicked, this, [this] { startTestAction(); });
    resetView();
}

// Detaching comes first, while the page's members still exist.
CheckConnectionViewController::~CheckConnectionViewController() {
    observer_->detach();
}

void CheckConnectionViewController::showEvent(QShowEvent* event) {
    KeepOpenRequesterViewController::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. The results on the page must survive that, so only a show by the application
    // resets it.
    if (event->spontaneous()) return;
    checker->setApiDelegate(services_.checkerApi);
    HV_LOG_VERBOSE("viewDidAppear()");
    // The reset must come before the requested run: the other way round it would hide the first
    // step's title again.
    resetView();
    runRequestedCheck();
}

// Climbs the parent chain to the nearest settings tab controller, as layouts and containers may
// lie between. A page outside such a controller finds none and starts nothing.
void CheckConnectionViewController::runRequestedCheck() {
    SettingsTabViewController* tabs = nullptr;
    for (QWidget* up = parentWidget(); !tabs && up; up = up->parentWidget())
        tabs = qobject_cast<SettingsTabViewController*>(up);
    if (tabs && tabs->takeRunConnectionCheckOnShow()) runTest();
}

void CheckConnectionViewController::startTestAction() {
    HV_LOG_VERBOSE("startTestAction(_:)");
    runTest();
}

void CheckConnectionViewController::runTest() {
    HV_LOG_VERBOSE("runTest()");
    // The tester serves one run at a time: a second start would interleave two runs' reports on one page.
    if (running_) {
        HV_LOG_VERBOSE("runTest(): a run is under way");
        return;
    }
    // Set before the calls below, so that a call that comes back into runTest() while they work is
    // refused. Only onCheckEnd() clears it.
    running_ = true;
    runTestButton->hide();
    if (services_.disconnect) services_.disconnect();
    // Clears the last run's rows before the tester starts, since its first report may already come
    // from within checkReachability().
    resetView();
    checker->checkReachability();
}

// Hides the rows but leaves the outcomes' old text and colour, which onCheckComplete() overwrites
// before they matter. It touches neither running_ nor the button's visibility, so it does not end
// a run.
void CheckConnectionViewController::resetView() {
    HV_LOG_VERBOSE("resetView()");
    for (QLabel* label :
         {reachabilityTitleLabel, reachabilityResultLabel, internetTitleLabel, internetResultLabel,
          apiTitleLabel, apiResultLabel, portTitleLabel, portResultLabel})
        label->hide();
    resultLabel->hide();
    resultLabel->clear();
    runTestButton->setEnabled(true);
}

// Callers test passed() first: every value except successWithMetaProxy gives the plain success
// text. With the English texts the two results read "PASSED" and "PASSED(Meta Proxy)".
QString CheckConnectionViewController::connectionCheckerResultToString(ConnectionCheckerResult result) {
    const QString success = L(QStringLiteral("checker_result_success"), QStringLiteral("PASSED"));
    return result == ConnectionCheckerResult::successWithMetaProxy ? success + QStringLiteral("(Meta Proxy)")
                                                                   : success;
}

std::pair<QLabel*, QLabel*> CheckConnectionViewController::labels(ConnectionCheckerStep step) const {
    switch (step) {
        case ConnectionCheckerStep::reachability:
            return {reachabilityTitleLabel, reachabilityResultLabel};
        case ConnectionCheckerStep::internet:
            return {internetTitleLabel, internetResultLabel};
        case ConnectionCheckerStep::api:
            return {apiTitleLabel, apiResultLabel};
        case ConnectionCheckerStep::port:
            return {portTitleLabel, portResultLabel};
    }
    // Reached only by a value outside the four steps; the callers use the labels untested, so a
    // valid pair has to come back.
    return {reachabilityTitleLabel, reachabilityResultLabel};
}

void CheckConnectionViewController::onCheckStart(ConnectionCheckerStep step) {
    HV_LOG_VERBOSE("onCheckStart(step:)");
    // Only the title appears now; the outcome stays hidden, with its place kept, until the step
    // completes.
    labels(step).first->show();
}

void CheckConnectionViewController::onCheckComplete(ConnectionCheckerStep step,
                                                    ConnectionCheckerResult result) {
    HV_LOG_VERBOSE("onCheckComplete(step:result:)");
    QLabel* outcome = labels(step).second;
    outcome->show();
    if (passed(result)) {
        outcome->setText(connectionCheckerResultToString(result));
        // The colour is set for either outcome because the label keeps that of the run before: a
        // step that failed in red must turn green once it passes.
        colour(outcome, QColor::fromRgbF(0.53f, 0.71f, 0.22f, 1));
    } else {
        outcome->setText(L(QStringLiteral("checker_result_fail"), QStringLiteral("FAILED")));
        colour(outcome, Qt::red);
    }
}

void CheckConnectionViewController::onCheckEnd(ConnectionCheckerResult result) {
    HV_LOG_VERBOSE("onCheckEnd(result:)");
    running_ = false;
    runTestButton->show();
    // After a failure the page stays as it is: the step rows tell what went wrong and the summary
    // stays hidden.
    if (!passed(result)) return;
    resultLabel->setText(L(QStringLiteral("checker_result_internet_ok"),
                           QStringLiteral("All tests passed. You're ready to go!")));
    resultLabel->show();
    // Without an isSignedIn callback the user counts as not signed in, so the login is tried. Each
    // callback is optional and is tested before its call.
    if (!(services_.isSignedIn && services_.isSignedIn()) && services_.loginWithKeychainData)
        services_.loginWithKeychainData();
    if (services_.clearConnectionIssue) services_.clearConnectionIssue();
}

}  // namespace hv::ui

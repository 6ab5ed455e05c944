#pragma once

#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/WindowGeometry.h"
#include "platform/NotificationCenter.h"
#include "ui/statusbar/LeftMenueViewController.h"

class QVBoxLayout;

namespace hv {
class LocationCountry;
}

namespace hv::ui {

// What a content screen of the detached window may implement.
class AdvancedRightViewController {
  public:
    virtual ~AdvancedRightViewController() = default;
    virtual void windowWillMove() {}
    virtual void windowDidMove() {}
    virtual void setData(const std::any& object) = 0;
};

// What the country and city lists ask of the window they are in.
class AdvancedRightContainerHandler {
  public:
    virtual ~AdvancedRightContainerHandler() = default;
    virtual void showCitySelection(std::shared_ptr<LocationCountry> country) = 0;
    virtual void showCountrySelection() = 0;
};

class DetachedSplitViewController;

// The right side: shows one content screen at a time. Screens it replaces stay alive (they are cached).
class AdvancedRightContainerViewController : public QWidget, public AdvancedRightContainerHandler {
    Q_OBJECT
  public:
    explicit AdvancedRightContainerViewController(QWidget* parent = nullptr);
    void showViewController(QWidget* controller);
    QWidget* shownController() const { return shown_; }
    void showCitySelection(std::shared_ptr<LocationCountry> country) override;
    void showCountrySelection() override;

  private:
    QVBoxLayout* stackView_;
    QPointer<QWidget> shown_;
};

// The detached window's content: the menu on the left and the chosen screen on the right. Screens are made
// once per window and kept, with their state, until the window closes.
class DetachedSplitViewController : public QSplitter,
                                    public ContextSelectionDelegate,
                                    public AdvancedRightContainerHandler {
    Q_OBJECT
  public:
    // A new content screen for the item, or null when it cannot be made.
    using ContentMaker = std::function<QWidget*(ContextItemIdentifier item, QWidget* parent)>;

    DetachedSplitViewController(ContentMaker makeContent, LeftMenueViewController::Hooks menuHooks,
                                NotificationCenter& notifications, QWidget* parent = nullptr);

    LeftMenueViewController* sideViewController() const { return side_; }
    AdvancedRightContainerViewController* contentViewController() const { return content_; }
    std::optional<ContextItemIdentifier> selectItem = ContextItemIdentifier::countryList;
    const std::map<std::string, QPointer<QWidget>>& contentControllerCache() const { return cache_; }

    void close();
    void showContent(ContextItemIdentifier item, const std::any& object);
    void showRightContent(ContextItemIdentifier item, const std::any& object);
    void didChangeContext(ContextItemIdentifier item) override;
    void showCitySelection(std::shared_ptr<LocationCountry> country) override;
    void showCountrySelection() override;
    void windowWillMove();
    void windowDidMove();
    // The window closed: sign-outs no longer concern it (it is deleted later, maybe after the centre).
    void stopObservingSignOut() { logoutObservation_.reset(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ContentMaker makeContent_;
    LeftMenueViewController* side_;
    AdvancedRightContainerViewController* content_;
    std::map<std::string, QPointer<QWidget>> cache_;
    NotificationCenter::Token logoutObservation_;
};

// The detached window, titled "Halvane". Its close goes to the delegate first, which may refuse it.
class DetachedWindow : public QWidget {
    Q_OBJECT
  public:
    class Delegate {
      public:
        virtual ~Delegate() = default;
        virtual bool windowShouldClose(DetachedWindow& window) = 0;
        virtual void windowWillClose(DetachedWindow& window) = 0;
    };

    DetachedWindow(DetachedSplitViewController::ContentMaker makeContent,
                   LeftMenueViewController::Hooks menuHooks, NotificationCenter& notifications);

    Delegate* delegate = nullptr;
    DetachedSplitViewController& splitViewController() { return *split_; }

    static constexpr QSize defaultSize{1002, 540};
    // The frame the window gets when it opens on `screen`: the stored frame when it fits, else the stored
    // size centred when it is smaller than the screen, else 1002 by 540 at the screen's centre less half of
    // the window's current size.
    static QRect expandedFrame(const QRect& screen, const QSize& currentSize,
                               const std::optional<WindowPoint>& storedOrigin,
                               const std::optional<WindowSize>& storedSize);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    DetachedSplitViewController* split_;
};

}  // namespace hv::ui

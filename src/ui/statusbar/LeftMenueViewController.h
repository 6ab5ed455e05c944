#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "analytics/TrackingPayload.h"
#include "ui/statusbar/ContextItemIdentifier.h"

class QModelIndex;
class QPushButton;
class QStandardItemModel;

namespace hv::ui {

class OutlineViewNoDisclosureIcon;
class LeftSideBackgroundView;

// Told which context item the user chose in the detached window's menu.
class ContextSelectionDelegate {
  public:
    virtual ~ContextSelectionDelegate() = default;
    virtual void didChangeContext(ContextItemIdentifier item) = 0;
};

// The detached window's left menu: location categories and advanced features, and a refer-a-friend button.
// Every click is recorded as "Object clicked".
class LeftMenueViewController : public QWidget {
    Q_OBJECT
  public:
    struct Entry {
        QString name;
        QString iconName;
        ContextItemIdentifier identifier;
    };
    struct Section {
        QString name;
        std::vector<Entry> items;
    };

    struct Hooks {
        std::function<void(analytics::ObjectClickedSource)> recordClick;
        // None: the application delegate is not there, and the button is hidden.
        std::function<bool()> shouldHideReferAFriend;
        // Opens the refer-a-friend page with a sign-in token.
        std::function<void()> openReferFriend;
    };

    explicit LeftMenueViewController(Hooks hooks, QWidget* parent = nullptr);

    const std::vector<Section>& outlineSections() const { return outlineSections_; }
    OutlineViewNoDisclosureIcon* outlineView() const { return outlineView_; }
    QPushButton* referFriend() const { return referFriend_; }
    // The translucent sidebar behind the menu.
    LeftSideBackgroundView* background() const { return background_; }
    ContextSelectionDelegate* contextSelectionDelegate = nullptr;
    std::optional<ContextItemIdentifier> initialSelection;

    // Selects the entry of that item as if the user had chosen it; nothing happens for an item the menu
    // lacks.
    void selectItem(ContextItemIdentifier item);
    std::optional<ContextItemIdentifier> selectedItem() const;

    void itemClickedAction(const QModelIndex& index);
    void referFriendButtonAction();

    static analytics::ObjectClickedSource clickedObject(std::optional<ContextItemIdentifier> row);
    // "Select server" reads "Select Server".
    static QString capitalizedTitle(const QString& title);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void viewDidAppear();
    void outlineViewSelectionDidChange();
    std::optional<ContextItemIdentifier> identifierAt(const QModelIndex& index) const;

    Hooks hooks_;
    LeftSideBackgroundView* background_;
    std::vector<Section> outlineSections_;
    OutlineViewNoDisclosureIcon* outlineView_;
    QStandardItemModel* model_;
    QPushButton* referFriend_;
};

}  // namespace hv::ui

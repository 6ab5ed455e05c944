// The start-up rules page over real preferences and location caches: auto-connect shown only with the consent
// step done, the start-up location stored as chosen (the best location as CacheId.none), and the application
// chooser over desktop entries in temporary data folders, where only an explicit choice changes the saved
// one.
#include <QBuffer>
#include <QImageReader>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"
#include "ui/settings/AdvancedStartupRulesViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

namespace fs = std::filesystem;
using Chooser = AdvancedStartupRulesApplicationChooser;

// Points an environment variable elsewhere for the lifetime of the object.
class ScopedEnv {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object, as the string
    // literals used here do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid once the variable changes. A variable that was not set
        // leaves old_ empty.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed again instead of being set to empty
        // text, since a reader can tell the two apart.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Opening a stream does not create folders, so the parents are made first; an existing file is
// replaced.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class StartupRulesTest : public test::SettingsPageTest {
  protected:
    // The settings receive a plain pointer to resolver_, a member of this class, while settings_
    // itself comes from the base and lives longer. The destructor therefore clears the pointer
    // again.
    StartupRulesTest() {
        settings_->setLocationResolver(&resolver_);
        rules_.settings = settings_.get();
        rules_.locations = &resolver_;
        // Events are kept by class name in the order they arrive, so a test can compare the whole
        // sequence and would also notice an extra one.
        rules_.track = [this](analytics::TrackingEvent& event) { events_.push_back(event.className()); };
        writes_ =
            defaults_.observe("startUpDefaultNetwork", [this](const std::string&) { ++locationWrites; });
    }
    // This body runs before the members are destroyed, so the settings never hold a pointer to a
    // resolver that is gone.
    ~StartupRulesTest() override { settings_->setLocationResolver(nullptr); }

    // The page receives rules_ here, so a test that needs other services, such as another platform
    // generation, changes rules_ before the call.
    std::unique_ptr<AdvancedStartupRulesViewController> makePage() {
        auto page = std::make_unique<AdvancedStartupRulesViewController>(rules_);
        page->resize(760, 480);
        page->show();
        return page;
    }
    // Reads the preference itself and not the resolved location, so a stored id can be checked
    // even when no cache knows it. Nothing stored gives nullopt, which differs from a stored
    // CacheId.none.
    std::optional<std::string> storedLocation() const {
        const auto stored = defaults_.object("startUpDefaultNetwork");
        return stored ? std::optional(api::CacheId::fromJson(*stored).description()) : std::nullopt;
    }
    // The user picks the pop-up's entry for the location.
    static void choose(AdvancedStartupRulesViewController& page, const std::string& title) {
        auto* popup = page.locationSelectionPopup;
        for (int i = 0; i < popup->count(); ++i) {
            // Entries that carry no location are passed over; the others are matched by their menu
            // title.
            if (auto location = popup->locationAt(i); location && location->menuTitle() == title) {
                popup->setCurrentIndex(i);
                // Qt emits activated only for a choice made by the user, not for setCurrentIndex,
                // so the signal is sent by hand after the index is in place.
                emit popup->activated(i);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << title;
    }

    // Declared before resolver_, which refers to it: members are built in this order and destroyed
    // in reverse.
    api::Caches caches_{std::nullopt};
    // The explicit reference return type keeps the lambda from returning a copy of the list, and
    // the settings are asked anew at each call.
    CacheLocationResolver resolver_{
        caches_, [this]() -> const DedicatedIPList& { return settings_->dedicatedIPs().dedicatedIPs(); }};
    SmartRulesServices rules_;
    // Counts writes to the start-up location key alone, including writes that store an equal
    // value.
    int locationWrites = 0;
    UserDefaults::ObserverToken writes_;
};

TEST_F(StartupRulesTest, AutoConnectShowsOffUntilTheConsentStepAndTurnedOnStoresTheBestLocation) {
    // The rule is stored as on from the beginning, so the button showing off below can only come
    // from the missing consent step.
    defaults_.set("connectOnStartUp", true);
    // A start-up location that no longer resolves (a server gone from the caches).
    settings_->setStartUpDefaultNetwork(std::make_shared<LocationServer>(hv::test::server(77, "SE")));
    auto page = makePage();
    EXPECT_FALSE(page->autoConnectOnStartupButton->isChecked()) << "the consent step is not finished";
    EXPECT_FALSE(page->locationSelectionPopup->isEnabled());
    EXPECT_EQ(page->locationLabel->palette().color(QPalette::WindowText), QColor(136, 136, 152));
    EXPECT_EQ(page->selectLocationLabel->text(), "Best location") << "an unresolvable location shows as Best";
    EXPECT_EQ(page->autoConnectOnStartupButton->text(), "  Auto connect on startup");

    defaults_.set("trackingConsentStepFinished", true);
    // With the stored rule gone the button starts at off, so the single click below turns it on.
    // Had the value stayed true, the same click would have turned it off.
    defaults_.remove("connectOnStartUp");
    // Hiding and showing makes the page read the preferences again; they were changed behind its
    // back.
    page->hide();
    page->show();
    QTest::mouseClick(page->autoConnectOnStartupButton, Qt::LeftButton);
    EXPECT_EQ(defaults_.boolean("connectOnStartUp"), true);
    EXPECT_EQ(storedLocation(), api::CacheId::none().description()) << "the pop-up's choice replaces it";
    EXPECT_TRUE(page->locationSelectionPopup->isEnabled());
    EXPECT_EQ(page->locationLabel->palette().color(QPalette::WindowText), QColor(Qt::white));

    QTest::mouseClick(page->autoConnectOnStartupButton, Qt::LeftButton);
    EXPECT_EQ(defaults_.boolean("connectOnStartUp"), false);
    EXPECT_EQ(storedLocation(), api::CacheId::none().description()) << "turning it off keeps the location";
    EXPECT_FALSE(page->locationSelectionPopup->isEnabled());
    // One event for each of the two clicks. Writing the preferences directly and showing the page
    // again add none.
    EXPECT_EQ(events_, (std::vector<std::string>{"FeatureActivatedEvent", "FeatureDeactivatedEvent"}));
}

TEST_F(StartupRulesTest, ChoosingALocationStoresItOnceAndTheBestLocationAsNone) {
    defaults_.set("trackingConsentStepFinished", true);
    defaults_.set("connectOnStartUp", true);
    const auto germany = hv::test::country("DE");
    // A US entry of the streaming group whose menu title is Netflix, used to show that favourites
    // are not limited to plain countries.
    const auto netflix = hv::test::country("US", api::LocationGroup::streaming, "Netflix", 3);
    caches_.countries().add({germany, hv::test::country("FR"), netflix});
    // France is in the caches but not a favourite, so it must be missing from the pop-up. Netflix
    // is added before Germany, while the list below expects Germany first, so the order of adding
    // does not decide the order shown.
    settings_->favorites().add(std::vector{netflix->cacheId(), germany->cacheId()});
    auto page = makePage();
    ASSERT_TRUE(page->autoConnectOnStartupButton->isChecked());
    QStringList entries;
    for (int i = 0; i < page->locationSelectionPopup->count(); ++i)
        if (auto location = page->locationSelectionPopup->locationAt(i))
            entries << QString::fromStdString(location->menuTitle());
    EXPECT_EQ(entries, (QStringList{"Best location", "Germany", "Netflix"}))
        << "favourites of every category";

    choose(*page, "Germany");
    EXPECT_EQ(storedLocation(), germany->cacheId().description());
    EXPECT_EQ(page->selectLocationLabel->text(), "Germany");
    EXPECT_FALSE(page->selectLocationImageView->pixmap().isNull()) << "the flag";
    choose(*page, "Germany");
    // The count covers the whole test so far: showing the page wrote nothing, the first choice of
    // Germany wrote once and the second not at all.
    EXPECT_EQ(locationWrites, 1) << "the same location again writes nothing";

    choose(*page, "Best location");
    EXPECT_EQ(storedLocation(), api::CacheId::none().description());
    // Showing the page again proves that the stored none is read back as the best location, and
    // that the label is not merely left over from the click.
    page->hide();
    page->show();
    EXPECT_EQ(page->selectLocationLabel->text(), "Best location");
    EXPECT_EQ(page->locationSelectionPopup->currentLocation()->menuTitle(), "Best location");
}

TEST_F(StartupRulesTest, OlderPlatformGenerationsShowTheLabelWithoutTheIcon) {
    for (auto [generation, hasIcon] :
         {std::pair{PlatformGeneration::g10_14, false}, std::pair{PlatformGeneration::g10_15, false},
          std::pair{PlatformGeneration::current, true}}) {
        // Set before the page is made, because the page is built from rules_. The label text must
        // be the same in all three cases; only the icon depends on the generation.
        rules_.generation = generation;
        auto page = makePage();
        EXPECT_EQ(page->selectLocationLabel->text(), "Best location");
        EXPECT_EQ(!page->selectLocationImageView->pixmap().isNull(), hasIcon) << int(generation);
    }
}

class ApplicationChooserTest : public StartupRulesTest {
  protected:
    // Four entries are written but only Editor and Terminal may be offered: Panel asks not to be
    // displayed and Site is a link, not an application.
    ApplicationChooserTest() {
        const fs::path apps = dir_ / "data" / "applications";
        writeFile(
            dir_ / "editor.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#c00"/></svg>)");
        writeFile(apps / "org.example.Editor.desktop",
                  "[Desktop Entry]\nType=Application\nName=Editor\nIcon=" + (dir_ / "editor.svg").string() +
                      "\nExec=true\n");
        // This entry lies in a subfolder and names an icon that cannot be found; neither may keep
        // it off the list.
        writeFile(apps / "tools" / "term.desktop",
                  "[Desktop Entry]\nType=Application\nName=Terminal\nIcon=no-such-icon\nExec=true\n");
        writeFile(apps / "settings.desktop",
                  "[Desktop Entry]\nType=Application\nName=Panel\nNoDisplay=true\n");
        writeFile(apps / "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
    }

    // Opens the chooser with the page's button and lets `act` answer it.
    void answerChooser(AdvancedStartupRulesViewController& page, std::function<void(Chooser&)> act) {
        bool answered = false;
        // The timer is queued before the click because the click does not return until the chooser
        // closes. It fires inside the chooser's own event loop, where the chooser can be found as
        // a child of the page and answered.
        QTimer::singleShot(0, &page, [&] {
            auto* chooser = page.findChild<Chooser*>();
            // A failed assertion leaves only this lambda, so answered stays false and the check
            // after the click fails too.
            ASSERT_NE(chooser, nullptr);
            act(*chooser);
            answered = true;
        });
        QTest::mouseClick(page.selectApplicationButton, Qt::LeftButton);
        EXPECT_TRUE(answered);
    }
    static QStringList listed(const Chooser& chooser) {
        QStringList out;
        for (int i = 0; i < chooser.list->count(); ++i) out << chooser.list->item(i)->text();
        return out;
    }

    // Both variables are set before the constructor body writes the entries, and are restored when
    // the fixture is destroyed.
    ScopedEnv dataHome_{"XDG_DATA_HOME", (dir_ / "data").string()};
    // This folder does not exist unless a test creates it, which keeps the applications installed
    // on the machine out of the list.
    ScopedEnv dataDirs_{"XDG_DATA_DIRS", (dir_ / "none").string()};
};

TEST_F(ApplicationChooserTest, OnlyAChoiceChangesTheSavedApplicationAndCancelKeepsIt) {
    auto page = makePage();
    EXPECT_FALSE(page->selectApplicationButton->isEnabled());
    QTest::mouseClick(page->autoAppLaunchCheckBox, Qt::LeftButton);
    EXPECT_EQ(defaults_.boolean("autoAppLaunch"), true);
    EXPECT_TRUE(page->selectApplicationButton->isEnabled());
    EXPECT_EQ(page->applicationButton->title(), "none");

    answerChooser(*page, [](Chooser& chooser) {
        EXPECT_EQ(listed(chooser), (QStringList{"none", "Editor", "Terminal"}));
        // Row 0 is the entry for no application, preselected because nothing is saved yet. Editor
        // is row 1 and Terminal row 2.
        EXPECT_EQ(chooser.list->currentRow(), 0);
        chooser.list->setCurrentRow(1);
        chooser.accept();
    });
    auto saved = settings_->savedStartupApplication();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->displayName, "Editor");
    // The identifier is the name of the desktop file with its extension, not the displayed name.
    EXPECT_EQ(saved->bundleIdentifier, "org.example.Editor.desktop");
    QImage icon;
    // The saved icon is PNG data although the entry names an SVG drawing of 8 by 8, so it has been
    // rendered at the larger size.
    ASSERT_TRUE(icon.loadFromData(QByteArray::fromStdString(saved->icon), "PNG"));
    EXPECT_EQ(icon.size(), QSize(36, 36)) << "18 points at twice the density";
    EXPECT_EQ(page->applicationButton->title(), "Editor");

    answerChooser(*page, [](Chooser& chooser) {
        EXPECT_EQ(chooser.list->currentRow(), 1) << "the saved application is preselected";
        // Terminal is selected but the dialog is rejected, so moving the selection alone must not
        // save anything.
        chooser.list->setCurrentRow(2);
        chooser.reject();
    });
    EXPECT_EQ(settings_->savedStartupApplication()->bundleIdentifier, "org.example.Editor.desktop");
    EXPECT_EQ(page->applicationButton->title(), "Editor");

    QTest::mouseClick(page->autoAppLaunchCheckBox, Qt::LeftButton);
    EXPECT_FALSE(page->selectApplicationButton->isEnabled());
    EXPECT_TRUE(settings_->savedStartupApplication()) << "turning the rule off keeps the application";
    // The button that opens the chooser works only while the rule is on, so the rule is switched
    // on again. This click causes the third event expected at the end.
    QTest::mouseClick(page->autoAppLaunchCheckBox, Qt::LeftButton);

    answerChooser(*page, [](Chooser& chooser) {
        chooser.list->setCurrentRow(0);
        chooser.accept();
    });
    // Choosing the first row removes the stored key altogether instead of saving an empty
    // application.
    EXPECT_FALSE(defaults_.hasStoredValue("savedStartupApplication"));
    EXPECT_EQ(page->applicationButton->title(), "none");
    EXPECT_EQ(events_, (std::vector<std::string>{"FeatureActivatedEvent", "FeatureDeactivatedEvent",
                                                 "FeatureActivatedEvent"}));
}

TEST_F(ApplicationChooserTest, AnEntryIdShadowsTheSameIdInLaterFolders) {
    // The same id in a later data folder names another program: the first folder's entry is the one offered.
    writeFile(dir_ / "none" / "applications" / "org.example.Editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Other editor\nExec=true\n");
    // This id exists only in the later folder. Its presence in the list shows that the folder is
    // read, so the missing Other editor is due to the shared id.
    writeFile(dir_ / "none" / "applications" / "viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\n");
    Chooser chooser(std::nullopt);
    EXPECT_EQ(listed(chooser), (QStringList{"none", "Editor", "Terminal", "Viewer"}));
}

}  // namespace
}  // namespace hv::ui

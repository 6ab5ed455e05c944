#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>

#include "analytics/TrackingDefaults.h"
#include "foundation/ApiDedicatedIPsService.h"
#include "foundation/Keychain.h"
#include "platform/secret/SecretServiceStore.h"
#include "shell/AppFixture.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/dedicatedips/DIPIpChangedAlert.h"
#include "ui/dedicatedips/ManageDedictatedIPsViewController.h"

namespace hv::app::test {

// The dedicated-IP service record of a token, as the service writes it ("expired_at" in UTC).
inline nlohmann::json serviceRecord(const std::string& token, const std::string& ip,
                                    const std::string& expiry, const std::string& countryCode = "NL",
                                    const std::string& city = "Amsterdam") {
    return {{"token", token},
            {"ip", ip},
            {"country_code", countryCode},
            {"city", city},
            {"expired_at", {{"date", expiry + ".00000"}, {"timezone", "UTC"}, {"timezone_type", 3}}}};
}

// The store's real service over the test's API facade, counting its answers: once one is counted, the
// store and the screen have finished with it (everything answers on the main queue).
class CountingDedicatedIPsService final : public DedicatedIPsService {
  public:
    explicit CountingDedicatedIPsService(api::API& api) : inner_(&api) {}
    void update(const DedicatedIPList& list, std::function<void(UpdateResult)> completion) override {
        ++calls;
        inner_.update(list, [this, completion](UpdateResult result) {
            ++answers;
            completion(std::move(result));
        });
    }
    void prolong(const DedicatedIPList& list,
                 std::function<void(std::optional<DipError>)> completion) override {
        inner_.prolong(list, std::move(completion));
    }
    int calls = 0;
    int answers = 0;

  private:
    api::ApiDedicatedIPsService inner_;
};

// The dedicated-IP screen in the signed-in application shell: the real store (file secret store), the real
// dedicated-IP token calls and connects through the application delegate, all against the service emulator,
// on the fixture's virtual clock.
class DedicatedIPsScreenTest : public AppFixture {
  protected:
    static constexpr const char* validExpiry = "2031-05-04 10:20:30";
    static constexpr const char* pastExpiry = "2020-01-01 00:00:00";
    static constexpr const char* noExpiry = "1970-01-01 00:00:00";

    void SetUp() override {
        hv::test::qtApp();
        // Under run-with-keyring.sh the secrets go to a real Secret Service, a throw-away gnome-keyring.
        if (std::getenv("HV_PRIVATE_KEYRING")) {
            if (!SecretServiceStore::isAvailable()) GTEST_SKIP() << "no Secret Service on the session bus";
            SecretStore::setShared(std::make_shared<SecretServiceStore>());
            SecretStore::shared().removeAll(HVConstants::dipKeychainService);
            SecretStore::shared().removeAll(HVConstants::dipTokenKeychainService);
        }
        launch();
        signIn();
        service_ = std::make_shared<CountingDedicatedIPsService>(*api_);
        settings_->dedicatedIPs().setService(service_);
        // The emulator's dedicated-IP candidate call answers the servers listed at the dedicated address.
        const auto& servers = emulator_->data().servers();
        addressA_ = servers.at(0).ip;
        addressB_ = servers.at(1).ip;
        defaults_->remove("connectionAttemptsTotal");
    }
    void TearDown() override {
        screen_.reset();
        closeAlerts();
        settings_->dedicatedIPs().setAlertPresenter(nullptr);
    }

    // Stores these dedicated IPs (as a previous run left them) and lets the service know the same records.
    void store(const std::vector<nlohmann::json>& records) {
        DedicatedIPList list;
        for (const auto& record : records) {
            list.push_back(api::DedicatedIP::fromJson(record));
            emulator_->setDedicatedIP(record["token"], record);
        }
        settings_->dedicatedIPs().setDedicatedIPs(std::move(list));
        settings_->dedicatedIPs().save();
    }

    ui::ManageDedictatedIPsViewController& makeScreen() {
        ui::DedicatedIPsScreenContext context;
        context.handler = app_.get();
        context.settings = settings_.get();
        context.center = &center_;
        context.clock = &loop_.clock();
        context.queue = &loop_.loop();
        screen_ = std::make_unique<ui::ManageDedictatedIPsViewController>(context);
        screen_->resize(780, 540);
        return *screen_;
    }

    // Shows the screen (again) and waits for a refresh it starts; true when one was started.
    bool appear() {
        const int calls = service_->calls;
        const int answers = service_->answers;
        screen_->hide();
        screen_->show();
        settle();
        if (service_->calls == calls) return false;
        EXPECT_TRUE(runUntil([&] { return service_->answers > answers; }));
        settle();
        return true;
    }

    void settle() {
        loop_.drain();
        QCoreApplication::processEvents();
        loop_.drain();
    }

    // A double click as the desktop delivers it: press, release, double click, release.
    static void doubleClick(QWidget* widget) {
        QTest::mousePress(widget, Qt::LeftButton);
        QTest::mouseRelease(widget, Qt::LeftButton);
        QTest::mouseDClick(widget, Qt::LeftButton);
        QTest::mouseRelease(widget, Qt::LeftButton);
    }

    std::size_t dipRequests() const { return emulatorRequests("/v1/public/ips/tokens").size(); }

    ui::ManagedDIPView* row(const std::string& token) const {
        for (auto* view : screen_->rows())
            if (view->locationDedicatedIP()->dedicatedIP->token == token) return view;
        return nullptr;
    }

    std::vector<std::string> rowTitles() const {
        std::vector<std::string> titles;
        for (auto* view : screen_->rows()) titles.push_back(view->titleLabel()->text().toStdString());
        return titles;
    }

    static std::vector<QMessageBox*> alerts() {
        std::vector<QMessageBox*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("DIPIpChangedAlert") && widget->isVisible())
                found.push_back(static_cast<QMessageBox*>(widget));
        return found;
    }
    static void closeAlerts() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("DIPIpChangedAlert")) widget->close();
        QCoreApplication::processEvents();
    }

    std::optional<std::string> credentialOf(const std::string& token) const {
        return Keychain::persistentReference(HVConstants::dipTokenKeychainService,
                                             DedicatedIPs::tokenAccount(token));
    }

    std::shared_ptr<CountingDedicatedIPsService> service_;
    std::unique_ptr<ui::ManageDedictatedIPsViewController> screen_;
    std::string addressA_, addressB_;
};

}  // namespace hv::app::test

/*
 * Drives the shared remote configuration manager against a fake service and a fake user interface.
 * Replies are routed by path, the manager is called, and the test waits for its callback before
 * looking at the model, the recorded requests or the interface calls. Covered are configuration
 * fetches with latency probes, the heartbeat interval, the offer of new versions, the actions of
 * the update box and the install report. The manager, store and app information outlive a single
 * test, so the state a test depends on is set again first.
 */
#include "PipelineFixture.h"

#include <QMutex>

#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "RemoteConfigManager.h"
#include "RemoteConfigUi.h"
#include "AppInfo.h"
#include "Store.h"

namespace {

// Stands in for the real interface by recording calls instead of showing anything. The callbacks
// of the update box are kept so that a test can choose either button later. The progress counters
// are atomic and probed is guarded by the mutex; the remaining fields have no protection and must
// not be touched from several threads at once.
class FakeUi : public RemoteConfigUi
{
public:
    std::atomic<int> progressShown{0};
    std::atomic<int> progressDismissed{0};
    QStringList boxes;
    QString ensureText;
    std::function<void()> ensure, cancel;
    QList<QUrl> opened;
    bool openSucceeds = true;
    int terminations = 0;
    QMutex mutex;
    QStringList probed;

    std::function<void()> showProgress(const QString &, double) override
    {
        ++progressShown;
        // The closure holds a plain pointer to this object, so the fake must outlive any progress
        // display that is still open.
        return [this] { ++progressDismissed; };
    }
    void showUpdateBox(const QString &notes, const QString &ensureTextIn, std::function<void()> onEnsure,
                       std::function<void()> onCancel) override
    {
        boxes << notes;
        ensureText = ensureTextIn;
        ensure = std::move(onEnsure);
        cancel = std::move(onCancel);
    }
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return openSucceeds;
    }
    void terminateApplication() override { ++terminations; }
    int measureLatency(const QString &ip) override
    {
        QMutexLocker lock(&mutex);
        probed << ip;
        // One address answers in 35 ms and every other in 500 ms, so the latency texts expected
        // later can be traced to the address that was probed.
        return ip == QLatin1String("192.0.2.1") ? 35 : 500;
    }
};

} // namespace

class RemoteConfig : public PipelineFixture
{
protected:
    void SetUp() override
    {
        PipelineFixture::SetUp();
        ui = std::make_shared<FakeUi>();
        RemoteConfigUi::setShared(ui);
        // The manager is a process-wide object, so a model left by an earlier test is replaced
        // with the defaults.
        RemoteConfigManager::shared().setModelForTesting(MyConfig{});
    }
    void TearDown() override
    {
        RemoteConfigUi::setShared(nullptr);
        PipelineFixture::TearDown();
    }
    // Runs getConfig and returns "ok" or the failure text.
    QString fetch()
    {
        // Both callbacks write to this local, so the function must not return before one of them
        // has run. If the wait times out, the expectation fails and empty text is returned, which
        // looks the same as a refusal with an empty message.
        std::optional<QString> outcome;
        RemoteConfigManager::shared().getConfig([&] { outcome = QStringLiteral("ok"); },
                                                [&](const QString &m) { outcome = m; });
        EXPECT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(QString());
    }
    std::shared_ptr<FakeUi> ui;
};

TEST_F(RemoteConfig, FieldsAreasAndLatencyParameter)
{
    // The area list travels as JSON text inside the JSON reply, not as an array. The third entry
    // has a numeric id and a host value that is not an IP address, to show what is kept and what
    // is left out.
    const std::string areas = R"([{"area_id":"1","area_ip":"192.0.2.1"},{"area_id":"2","area_ip":"198.51.100.9"},)"
                              R"({"area_id":3,"area_ip":"evil.example; rm -rf /"}])";
    service->route("mac/Config/GetConfig",
                   FakeService::Reply::ok({{"pingtime", 60}, {"buysite", "https://buy.example/"}, {"area_ip", areas}}));
    int posted = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(NotificationName::remoteConfig(), &context,
                                                    [&](const Notification &) { ++posted; });
    EXPECT_EQ(fetch(), QStringLiteral("ok"));
    EXPECT_EQ(posted, 1);
    auto &manager = RemoteConfigManager::shared();
    EXPECT_EQ(manager.model().pingtime, 60.0);
    EXPECT_EQ(manager.model().buysite, QStringLiteral("https://buy.example/"));
    // An entry with unusable values still stays in the list; only its id ends up empty.
    ASSERT_EQ(manager.model().area_ip.size(), 3u);
    EXPECT_EQ(manager.model().area_ip[2].id, QString()); // a number is not text
    // Latencies arrive after the fetch has reported success, so the test waits until each area has
    // a text before it checks the probes and the progress display.
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (const auto &a : manager.model().area_ip)
            if (a.ping.isEmpty())
                return false;
        return true;
    }));
    EXPECT_EQ(ui->progressDismissed.load(), 1);
    // Only IP literals reach the probe; the host name counts as no answer.
    EXPECT_EQ(QSet<QString>(ui->probed.begin(), ui->probed.end()), (QSet<QString>{"192.0.2.1", "198.51.100.9"}));

    // The parameter is Base64 around a JSON list with id, ip and ping. The measured 35 becomes
    // "35ms", and the third area, never probed, is reported as "500ms" just like the slow one.
    const QByteArray decoded = QByteArray::fromBase64(manager.areaPingParameter()->toLatin1());
    const auto list = nlohmann::json::parse(decoded.toStdString());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (nlohmann::json{{"id", "1"}, {"ip", "192.0.2.1"}, {"ping", "35ms"}}));
    EXPECT_EQ(list[1]["ping"], "500ms");
    EXPECT_EQ(list[2]["ping"], "500ms");

    // A failed fetch keeps the earlier record and its latencies.
    service->route("mac/Config/GetConfig", FakeService::Reply::error(100500, "busy"));
    EXPECT_EQ(fetch(), QStringLiteral("busy"));
    EXPECT_EQ(manager.model().area_ip[0].ping, QStringLiteral("35ms"));
}

TEST_F(RemoteConfig, OutcomesAndDefaults)
{
    struct Case { const char *name; FakeService::Reply reply; QString outcome; double pingtime; };
    // A field of the wrong type does not fail the fetch: it is passed over and the default, such
    // as 90 for pingtime, remains. A reply that is a list, or no reply at all, gives the general
    // error text, whereas a refusal passes on its own message even when that is empty.
    const Case cases[] = {
        {"pingtime as text keeps the default", FakeService::Reply::ok({{"pingtime", "60"}}), "ok", 90.0},
        {"area list as an array is ignored", FakeService::Reply::ok({{"area_ip", nlohmann::json::array()}}), "ok", 90.0},
        {"list reply is a failure", FakeService::Reply::ok(nlohmann::json::array({nlohmann::json::object()})),
         "网络错误,请重试", 90.0},
        {"transport failure", FakeService::Reply::of(FakeService::Mode::Drop), "网络错误,请重试", 90.0},
        {"refusal with its message", FakeService::Reply::error(100001, ""), "", 90.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RemoteConfigManager::shared().setModelForTesting(MyConfig{});
        service->route("mac/Config/GetConfig", c.reply);
        EXPECT_EQ(fetch(), c.outcome);
        EXPECT_EQ(RemoteConfigManager::shared().model().pingtime, c.pingtime);
        EXPECT_TRUE(RemoteConfigManager::shared().model().area_ip.empty());
        // Without areas the parameter is still present and encodes an empty list, "W10=", so the
        // dereference is valid here.
        EXPECT_EQ(QByteArray::fromBase64(RemoteConfigManager::shared().areaPingParameter()->toLatin1()),
                  QByteArray("[]"));
    }
    EXPECT_EQ(RemoteConfigManager::shared().bootPageModel().time, QStringLiteral("0"));
    EXPECT_TRUE(RemoteConfigManager::shared().adModel().empty());
}

TEST_F(RemoteConfig, HeartbeatIntervalIsBounded)
{
    // The interval is held between 10 and 3600: 1, 0 and -5 all become 10, 7200 becomes 3600, and
    // 90 passes unchanged.
    for (const auto &[given, expected] : std::vector<std::pair<double, double>>{{90, 90}, {1, 10}, {0, 10}, {-5, 10}, {7200, 3600}}) {
        MyConfig config;
        config.pingtime = given;
        RemoteConfigManager::shared().setModelForTesting(config);
        EXPECT_EQ(RemoteConfigManager::shared().heartbeatInterval(), expected) << given;
    }
}

TEST_F(RemoteConfig, VersionCheckOffersTheNewestOnce)
{
    struct Case { const char *build; nlohmann::json versions; QString notes; };
    const nlohmann::json three = {{{"version_code", "12"}, {"content", "twelve"}},
                                  {{"version_code", "15"}, {"content", "<p>first &amp; 15</p>"}},
                                  {{"version_code", "15"}, {"content", "second 15"}}};
    // The highest version code is offered only if it exceeds the running build. For build 14 the
    // list 12, 15, 15 offers 15, and the first of the two equal entries wins, its markup handed
    // over unchanged. Build 15 gets nothing, since equal is not newer. "1.2.3" counts as newer
    // than 0, while "v20" does not.
    const Case cases[] = {
        {"14", three, "<p>first &amp; 15</p>"},
        {"15", three, ""},
        {"16", three, ""},
        {"0", nlohmann::json::array({{{"version_code", "1.2.3"}, {"content", "one"}}}), "one"},
        {"0", nlohmann::json::array({{{"version_code", "v20"}, {"content", "never"}}}), ""},
        {"0", nlohmann::json::array(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.build);
        // The running build is read from the info dictionary and sent as version_code, which the
        // request check below confirms.
        AppInfo::setInfoDictionary({{"CFBundleVersion", c.build}});
        ui->boxes.clear();
        // Requests add up across cases, so they are cleared to let the count of one below apply to
        // this case alone.
        service->clearRequests();
        service->route("mac/version/update", FakeService::Reply::ok({{"version_list", c.versions}}));
        bool handled = false;
        // The completion runs even when no version is offered, so waiting for it is enough before
        // concluding that no box was shown.
        RemoteConfigManager::shared().checkVersionUpdate([&] { handled = true; });
        ASSERT_TRUE(testenv::waitUntil([&] { return handled; }));
        ASSERT_EQ(service->requests("mac/version/update").size(), 1u);
        EXPECT_EQ(service->requests("mac/version/update")[0].params.value("version_code").toString(), c.build);
        EXPECT_EQ(ui->boxes.isEmpty() ? QString() : ui->boxes.first(), c.notes);
    }
    AppInfo::setInfoDictionary({});
}

TEST_F(RemoteConfig, UpdateBoxActions)
{
    struct Case { const char *type; const char *url; bool accept; bool openSucceeds; int opened; int terminations; };
    // Accepting quits the application for both types, but only after the page was really opened.
    // The type matters when the user declines: "1" quits and "0" keeps running.
    const Case cases[] = {
        {"1", "https://dl.example/v2", true, true, 1, 1},
        {"0", "https://dl.example/v2", true, true, 1, 1},
        {"1", "https://dl.example/v2", false, true, 0, 1},  // forced: declining quits
        {"0", "https://dl.example/v2", false, true, 0, 0},  // optional: declining only closes
        {"1", "javascript:alert(1)", true, true, 0, 0},     // not opened, so not quit
        {"0", "https://dl.example/v2", true, false, 1, 0},  // browser refused: keep running
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.url);
        ui->opened.clear();
        ui->terminations = 0;
        ui->openSucceeds = c.openSucceeds;
        VersionModel v;
        v.type = c.type;
        v.download_url = c.url;
        // Showing the box only hands over the two callbacks; nothing is opened or ended until one
        // of them is called below.
        RemoteConfigManager::shared().showUpdate(v);
        EXPECT_EQ(ui->ensureText, QStringLiteral("去下载"));
        (c.accept ? ui->ensure : ui->cancel)();
        EXPECT_EQ(ui->opened.size(), c.opened);
        EXPECT_EQ(ui->terminations, c.terminations);
    }
}

TEST_F(RemoteConfig, InstallIsReportedOnceAfterSuccess)
{
    auto &store = Store::shared().cryptStore();
    // Removing the flag puts the store in the state before any successful report, whatever ran
    // earlier.
    store.remove("installKey");
    service->route("mac/channel/install", FakeService::Reply::error(100500, "down"));
    // Each report says when it is over: its reply handled, or not sent at all.
    auto report = [] {
        bool over = false;
        RemoteConfigManager::shared().reportInstall([&] { over = true; });
        return testenv::waitUntil([&] { return over; });
    };
    ASSERT_TRUE(report());
    EXPECT_EQ(service->requests("mac/channel/install").size(), 1u);
    // A refused report must leave the flag unset, otherwise the next call would send nothing and
    // the install would never be reported.
    EXPECT_FALSE(store.boolValue("installKey", false));

    service->route("mac/channel/install", FakeService::Reply::ok({{"version_list", nlohmann::json::array()}}));
    ASSERT_TRUE(report());
    EXPECT_TRUE(store.boolValue("installKey", false));
    ASSERT_TRUE(report()); // reported before: nothing is sent
    const auto sent = service->requests("mac/channel/install");
    // The failed attempt and the successful one make two; the third call finished without a
    // request. Index 1 is therefore the report that set the flag.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].params.value("channel").toString(), QStringLiteral("mac_official"));
}

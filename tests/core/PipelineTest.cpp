#include "PipelineFixture.h"

#include "CoreTestSupport.h"

#include <QFile>
#include <QtConcurrent>

#include "AppConfig.h"
#include "LogManager.h"

using Mode = FakeService::Mode;
using Reply = FakeService::Reply;
using Kind = NetworkResult<ProbeModel>::Kind;

TEST_F(PipelineFixture, ReplyHandlingTable)
{
    struct Case
    {
        const char *name;
        Reply reply;
        Kind kind;
        bool error;
        bool envelope;
        size_t listSize = 0;
        QString modelName = {};
    };
    Reply delayed = Reply::ok({{"name", "late"}});
    delayed.mode = Mode::Delay;
    delayed.delayMs = 1500;
    const std::string longName(400, 'x');
    const Case cases[] = {
        {"object", Reply::ok({{"name", "one"}, {"count", 3}}), Kind::Object, false, true, 0, "one"},
        {"multi-block with split characters",
         Reply::ok({{"name", std::string("x") + "中文字符跨块" + longName + "中文"}}), Kind::Object, false, true, 0,
         QString::fromUtf8("x中文字符跨块") + QString::fromStdString(longName) + QString::fromUtf8("中文")},
        {"empty list", Reply::ok(nlohmann::json::array()), Kind::Array, false, true, 0},
        {"list of two", Reply::ok({{{"name", "a"}}, {{"name", "b"}}}), Kind::Array, false, true, 2},
        {"bare number payload", Reply::ok(42), Kind::Failure, false, true},
        {"no data", Reply::of(Mode::NoData), Kind::Object, false, true, 0, ""},
        {"refusal code", Reply::error(100001, "nope"), Kind::Failure, false, true},
        {"refusal with a valid payload", [] { Reply r = Reply::ok({{"name", "x"}}); r.code = 100200; return r; }(),
         Kind::Failure, false, true},
        {"html 500", Reply::of(Mode::Html500), Kind::Failure, false, false},
        {"list body", Reply::of(Mode::List), Kind::Failure, false, false},
        {"bare number body", Reply::of(Mode::BareNumber), Kind::Failure, false, false},
        {"object without code", [] { Reply r = Reply::of(Mode::Raw); r.raw = R"({"message":"m"})"; return r; }(),
         Kind::Failure, false, true},
        {"error status with envelope body", [] { Reply r = Reply::ok({{"name", "s"}}); r.status = 404; return r; }(),
         Kind::Object, false, true, 0, "s"},
        {"corrupted block", [] { Reply r = Reply::ok({{"name", std::string(300, 'y')}}); r.mode = Mode::CorruptBlock; return r; }(),
         Kind::Failure, false, true},
        {"dropped connection", Reply::of(Mode::Drop), Kind::Failure, true, false},
        {"late reply", delayed, Kind::Failure, true, false},
    };
    VQNetWork::Options options;
    options.timeoutMs = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service->route("mac/test/probe", c.reply);
        const auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Post, {}, options);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.error.has_value(), c.error);
        EXPECT_EQ(result.envelope.has_value(), c.envelope);
        EXPECT_FALSE(result.error && result.envelope);
        if (c.kind == Kind::Array)
            EXPECT_EQ(result.array.size(), c.listSize);
        if (c.kind == Kind::Object)
            EXPECT_EQ(result.object.name, c.modelName);
    }
    EXPECT_TRUE(session.invalidMessages.isEmpty());
    for (const auto &r : service->requests())
        EXPECT_EQ(r.rejection, "") << r.path;
}

TEST_F(PipelineFixture, TokenInvalidCodesSignOutOnceEvenWithoutCompletion)
{
    session.token = "tok";
    for (const qint64 code : {100102, 100104, 100107, 100139, 100140, 100141}) {
        session.invalidMessages.clear();
        service->route("mac/test/probe", Reply::error(code, "expired"));
        const auto result = call<ProbeModel>("mac/test/probe");
        EXPECT_TRUE(result.isFailure());
        ASSERT_TRUE(result.envelope);
        EXPECT_EQ(result.envelope->code, code);
        EXPECT_EQ(session.invalidMessages, QStringList{"expired"}) << code;
    }
    // Sent without a completion: the reply is still handled.
    session.invalidMessages.clear();
    VQNetWork::shared().sendRequest<ProbeModel>(service->baseUrl() + "/mac/test/probe", VQNetWork::Method::Post, {});
    EXPECT_TRUE(testenv::waitUntil([&] { return session.invalidMessages.size() == 1; }));
    // The token went with the calls.
    EXPECT_EQ(service->requests().back().params.value("token").toString(), QStringLiteral("tok"));
}

TEST_F(PipelineFixture, HeartbeatReplyIsNotMapped)
{
    DeploymentSettings::shared().setValues(service->clientSettings());
    service->route("mac/member/PingLink", Reply::ok({{"name", "full"}}));
    std::optional<NetworkResult<ProbeModel>> result;
    VQNetWork::shared().sendRequest<ProbeModel>(AppConfig::URLConfigClass::shared().apiBaseURL() + "mac/member/PingLink",
                                                VQNetWork::Method::Post, {}, [&](auto r) { result = r; });
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isObject());
    EXPECT_EQ(result->object.name, QString());
}

TEST_F(PipelineFixture, HeadersSignatureAndMethods)
{
    service->route("mac/test/probe", Reply::ok({{"name", "ok"}}));
    VQNetWork::shared().setHeader("language", "en");
    const auto get = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Get, {{"q", "a b"}, {"n", 7}});
    const auto patch = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Patch, {{"q", QString::fromUtf8("中 文")}});
    EXPECT_TRUE(get.isObject());
    EXPECT_TRUE(patch.isObject());
    const auto log = service->requests("mac/test/probe");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].params.value("q").toString(), QStringLiteral("a+b"));
    EXPECT_EQ(log[0].params.value("n").toString(), QStringLiteral("7"));
    EXPECT_EQ(log[1].method, "PATCH");
    EXPECT_EQ(log[1].params.value("q").toString(), QString::fromUtf8("中+文"));
    for (const auto &r : log) {
        EXPECT_EQ(r.rejection, "");
        EXPECT_EQ(r.headers.at("Userid"), "0");
        EXPECT_EQ(r.headers.at("language"), "en");
        EXPECT_EQ(r.headers.at("Clientapp"), "3");
    }
}

TEST_F(PipelineFixture, WrongSaltIsRefusedByTheService)
{
    auto settings = service->clientSettings();
    settings["sign_salt"] = "WrongWrongWrongX";
    DeploymentSettings::shared().setValues(settings);
    service->route("mac/test/probe", Reply::ok({{"name", "ok"}}));
    const auto result = call<ProbeModel>("mac/test/probe");
    EXPECT_TRUE(result.isFailure());
    EXPECT_EQ(service->requests().back().rejection, "bad sign");
}

TEST_F(PipelineFixture, TransportFailureIsReportedOnceAndPostIsNotRepeated)
{
    auto &net = VQNetWork::shared();
    service->route("mac/test/probe", Reply::of(Mode::Drop));
    int before = net.dispatchedCount();
    auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Post);
    EXPECT_TRUE(result.error);
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(net.dispatchedCount() - before, 1);
    EXPECT_EQ(service->requests("mac/test/probe").size(), 1u);

    // A GET gets one diagnostic second attempt whose outcome reaches no completion.
    before = net.dispatchedCount();
    result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Get);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(testenv::waitUntil([&] { return service->requests("mac/test/probe").size() == 3u; }));
    EXPECT_EQ(net.dispatchedCount() - before, 2);
}

TEST_F(PipelineFixture, PlainHttpNeedsPermission)
{
    auto settings = service->clientSettings();
    settings["allow_plain_http"] = false;
    DeploymentSettings::shared().setValues(settings);
    service->route("mac/test/probe", Reply::ok({{"name", "ok"}}));
    const auto result = call<ProbeModel>("mac/test/probe");
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->description.contains("plain HTTP"));
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(PipelineFixture, CompletionRunsOnTheMainThreadForCallsFromAnyThread)
{
    service->route("mac/test/probe", Reply::ok({{"name", "bg"}}));
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    auto future = QtConcurrent::run([&] {
        VQNetWork::shared().sendRequest<ProbeModel>(service->baseUrl() + "/mac/test/probe", VQNetWork::Method::Post, {},
                                                    [&](const NetworkResult<ProbeModel> &r) {
                                                        onMain = QThread::currentThread() == qApp->thread() && r.isObject();
                                                        done = true;
                                                    });
    });
    EXPECT_TRUE(testenv::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST_F(PipelineFixture, SecretsAreMaskedInTheLogButNotInTheCall)
{
    LogManager::shared();
    session.token = "SESSIONTOKEN123";
    VQNetWork::shared().setHeader("Authorization", "AUTHHEADER456");
    service->route("mac/member/login", Reply::ok({{"name", "n"}, {"token", "REPLYTOKEN789"}, {"pass", "REPLYPASS000"},
                                                  {"nested", {{"private_key", "PRIVKEY111"}}}}));
    const auto result = call<ProbeModel>("mac/member/login", VQNetWork::Method::Post,
                                         {{"password", "TYPEDPASS222"}, {"code", "654321"}, {"objects", "13800000000"}});
    ASSERT_TRUE(result.isObject());
    EXPECT_EQ(result.object.token, QStringLiteral("REPLYTOKEN789"));
    const auto &sent = service->requests().back();
    EXPECT_EQ(sent.params.value("password").toString(), QStringLiteral("TYPEDPASS222"));
    EXPECT_EQ(sent.headers.at("Authorization"), "AUTHHEADER456");

    const QString log = coretest::readLogText();
    ASSERT_FALSE(log.isEmpty());
    for (const char *secret : {"SESSIONTOKEN123", "AUTHHEADER456", "REPLYTOKEN789", "REPLYPASS000", "PRIVKEY111",
                               "TYPEDPASS222", "654321"})
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(log.contains(QStringLiteral("13800000000")));
    EXPECT_TRUE(log.contains(QStringLiteral("RSA解密结果:")));
    VQNetWork::shared().setHeader("Authorization", "");
}

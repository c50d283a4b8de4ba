/*
 * Drives VQNetWork end to end against the fixture's loopback service. A typical case sets a canned
 * reply with route, sends through call or sendRequest, and then compares the typed result with
 * what the service received and what the session was told. Settings, headers, the store and the
 * log are shared by the whole process, so cases set the values they depend on, and some put them
 * back at the end. The cases about secrets also read the log file and captured standard output
 * once the call has returned.
 */
#include "PipelineFixture.h"

#include "CoreTestSupport.h"

#include <QFile>
#include <QtConcurrent>

#include "AppConfig.h"
#include "AppInfo.h"
#include "ChannelManager.h"
#include "DefaultHeaders.h"
#include "FakeKeychain.h"
#include "ReachabilityManager.h"
#include "UserDefaults.h"
#include "DeviceId.h"
#include "LogManager.h"
#include "Store.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "QVCrypter.h"

using Mode = FakeService::Mode;
using Reply = FakeService::Reply;
using Kind = NetworkResult<ProbeModel>::Kind;

// Checks three facts for each reply: the kind, whether a transport error is set and whether an
// envelope was read. Error and envelope exclude each other. A Failure with an envelope is a
// refusal or an unusable payload, a Failure with an error means that no reply text arrived in
// time, and a Failure with neither means that text arrived but was no envelope, as with "html
// 500".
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
    // Must stay above the 1000 ms timeout set further down, so that the client gives up first and
    // the row ends as a transport error.
    delayed.delayMs = 1500;
    // The filler makes the payload span several cipher blocks. The Chinese characters take three
    // bytes each in UTF-8, so one may straddle a block edge; turning each block into text on its
    // own would damage it, and the deciphered bytes have to be joined first.
    const std::string longName(400, 'x');
    // The less obvious rows: missing data still gives an Object with a default model, a bare
    // number as data is a Failure although the envelope was read, code 100200 fails despite a
    // usable payload, and a 404 whose body is an envelope succeeds.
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
        if (c.kind == Kind::Array) {
            EXPECT_EQ(result.array.size(), c.listSize);
        }
        if (c.kind == Kind::Object) {
            EXPECT_EQ(result.object.name, c.modelName);
        }
    }
    EXPECT_TRUE(session.invalidMessages.isEmpty());
    // A Failure row must fail because of its reply and not because the service turned the request
    // down. An empty rejection on every request tells the two apart.
    for (const auto &r : service->requests())
        EXPECT_EQ(r.rejection, "") << r.path;
}

// Each of these codes must reach the session's handler exactly once, with the envelope's message,
// while the caller still gets a Failure that carries the envelope.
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
    // With no completion to wait for, the message recorded by the session is the sign that the
    // reply was handled.
    EXPECT_TRUE(testenv::waitUntil([&] { return session.invalidMessages.size() == 1; }));
    // The token went with the calls.
    EXPECT_EQ(service->requests().back().params.value("token").toString(), QStringLiteral("tok"));
}

TEST_F(PipelineFixture, HeartbeatReplyIsNotMapped)
{
    DeploymentSettings::shared().setValues(service->clientSettings());
    // The payload carries a name on purpose: the result must be an Object whose name is still
    // empty, which a mapped reply would have set to "full".
    service->route("mac/member/PingLink", Reply::ok({{"name", "full"}}));
    std::optional<NetworkResult<ProbeModel>> result;
    // The path is joined on without a slash, so apiBaseURL has to end in one.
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
    // Spaces reach the service as plus signs and numbers as text: "a b" is read back as "a+b" and
    // 7 as "7". The PATCH repeats this with non-ASCII text, where only the space may change.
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
        // An empty rejection means that the service accepted the signature for both methods, the
        // non-ASCII parameter included.
        EXPECT_EQ(r.rejection, "");
        EXPECT_EQ(r.headers.at("Userid"), "0");
        EXPECT_EQ(r.headers.at("language"), "en");
        EXPECT_EQ(r.headers.at("Clientapp"), "3");
    }
}

TEST_F(PipelineFixture, WrongSaltIsRefusedByTheService)
{
    auto settings = service->clientSettings();
    // Only the client gets this salt; the service keeps its own, so the two signatures differ.
    // This case gives the empty rejections elsewhere their meaning, since it shows that the
    // service does check the signature.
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
    // The counter belongs to the shared object and carries on from earlier cases, so only the
    // difference from this value counts.
    int before = net.dispatchedCount();
    auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Post);
    EXPECT_TRUE(result.error);
    // A second attempt would have been handed to the HTTP client before the
    // completion ran, so the count is final here.
    EXPECT_EQ(net.dispatchedCount() - before, 1);
    EXPECT_EQ(service->requests("mac/test/probe").size(), 1u);

    // A GET gets one diagnostic second attempt whose outcome reaches no completion.
    before = net.dispatchedCount();
    result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Get);
    EXPECT_TRUE(result.error);
    // The service's list still holds the POST, so one POST and two GET attempts make three, while
    // the dispatch count was taken again before the GET and rises by two. The wait is needed
    // because the second attempt may arrive after the completion has run.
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
    // The refusal happens in the client: the service has a reply ready but must not see any
    // request.
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(PipelineFixture, CompletionRunsOnTheMainThreadForCallsFromAnyThread)
{
    service->route("mac/test/probe", Reply::ok({{"name", "bg"}}));
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    // The worker only starts the request. The completion runs later on the main thread, while the
    // wait below is in progress, and that wait also keeps the locals captured by reference alive
    // until then.
    auto future = QtConcurrent::run([&] {
        VQNetWork::shared().sendRequest<ProbeModel>(service->baseUrl() + "/mac/test/probe", VQNetWork::Method::Post, {},
                                                    [&](const NetworkResult<ProbeModel> &r) {
                                                        // Stored before done, so that once the wait sees
                                                        // done, this value is final. It also takes in
                                                        // isObject, so a failed call cannot pass as a
                                                        // completion on the right thread.
                                                        onMain = QThread::currentThread() == qApp->thread() && r.isObject();
                                                        done = true;
                                                    });
    });
    EXPECT_TRUE(testenv::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain.load());
}

namespace {

using testenv::StdoutCapture;

// Every run of hex digits long enough to be an enciphered payload,
// deciphered with the deployment's reply key (what anyone holding that key
// could read back from the text).
QStringList decipheredPayloads(const QString &text)
{
    const QVCrypter crypter(QVCrypter::configuredKeyPair());
    QStringList plain;
    // 64 hex digits are 32 bytes, so shorter runs such as a 32-digit device id are not tried. The
    // match is greedy and takes an unbroken run as one payload.
    static const QRegularExpression hexRun(QStringLiteral("[0-9a-fA-F]{64,}"));
    for (auto it = hexRun.globalMatch(text); it.hasNext();) {
        // A run that does not decipher yields no value and is skipped, so unrelated hex text adds
        // nothing to the list.
        if (const auto deciphered = crypter.decryptPayload(it.next().captured()))
            plain << *deciphered;
    }
    return plain;
}

} // namespace

TEST_F(PipelineFixture, SecretsAreMaskedInTheLogButNotInTheCall)
{
    // The sinks must be attached before the call, because a record written earlier reaches none of
    // them and the log lines checked below would be missing.
    LogManager::shared();
    StdoutCapture printed;
    session.token = "SESSIONTOKEN123";
    VQNetWork::shared().setHeader("Authorization", "AUTHHEADER456");
    // The reply places its secrets at different depths: plain members, a member of a nested
    // object, a list under "tokens" and an object under "private_key". Each value is distinct, so
    // a leak can be traced to its field.
    service->route("mac/member/login", Reply::ok({{"name", "n"}, {"token", "REPLYTOKEN789"}, {"pass", "REPLYPASS000"},
                                                  {"nested", {{"private_key", "PRIVKEY111"}}},
                                                  {"tokens", {"LISTTOKEN444"}}, {"private_key", {{"pem", "PEMKEY555"}}},
                                                  {"account", "REPLYUSER666"}}));
    const auto result = call<ProbeModel>("mac/member/login", VQNetWork::Method::Post,
                                         {{"password", "TYPEDPASS222"}, {"code", "654321"}, {"objects", "13800000000"},
                                          {"account", "TUNNELUSER333"}});
    ASSERT_TRUE(result.isObject());
    // Masking may touch only the logged text. If it changed the live data, the model would hold a
    // mask instead of its token, or the service would receive a masked password or header.
    EXPECT_EQ(result.object.token, QStringLiteral("REPLYTOKEN789"));
    const auto requests = service->requests();
    ASSERT_FALSE(requests.empty());
    const FakeService::Request sent = requests.back();
    EXPECT_EQ(sent.params.value("password").toString(), QStringLiteral("TYPEDPASS222"));
    EXPECT_EQ(sent.headers.at("Authorization"), "AUTHHEADER456");

    const QString log = coretest::readLogText();
    ASSERT_FALSE(log.isEmpty());
    const QString output = QString::fromUtf8(printed.finish());
    // Neither the log nor standard output holds a secret, and no enciphered
    // payload in them deciphers (with the deployment's key) to one.
    const QString all = log + output + decipheredPayloads(log + output).join(QLatin1Char('\n'));
    // Stricter than the loop below: a payload that deciphers at all fails here, even if it holds
    // none of the listed values.
    EXPECT_TRUE(decipheredPayloads(log + output).isEmpty());
    for (const char *secret : {"SESSIONTOKEN123", "AUTHHEADER456", "REPLYTOKEN789", "REPLYPASS000", "PRIVKEY111",
                               "TYPEDPASS222", "654321", "TUNNELUSER333", "LISTTOKEN444", "PEMKEY555", "REPLYUSER666"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    // These checks keep the case from passing just because little was written: standard output
    // must mention the enciphered payload, and the log must hold the readable "objects" value and
    // the line for the deciphered reply.
    EXPECT_TRUE(output.contains(QStringLiteral("enciphered payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("13800000000")));
    EXPECT_TRUE(log.contains(QStringLiteral("RSA解密结果:")));
    // Headers stay set on the shared object, so the value is emptied for the cases that follow.
    VQNetWork::shared().setHeader("Authorization", "");
}

// The reply's "code" is the service's answer, not a secret: the log and
// standard output show it for the sign-in calls too, while the one-time code
// typed into the request stays masked.
TEST_F(PipelineFixture, SignInRepliesKeepTheirCodeInTheLog)
{
    LogManager::shared();
    // Each row has its own message, which later serves as the marker for finding that row's lines
    // among all the others.
    const struct
    {
        const char *path;
        Reply reply;
    } rows[] = {
        {"mac/member/login", [] { Reply r = Reply::ok({{"name", "n"}}); r.message = "row-login-ok"; return r; }()},
        {"mac/member/send_code", Reply::error(100217, "row-send-code-refused")},
        {"mac/User/ResetPassword", Reply::error(100218, "row-reset-refused")},
        {"mac/Index/Index", Reply::error(100219, "row-second-set-refused")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        StdoutCapture printed;
        service->route(row.path, row.reply);
        call<ProbeModel>(row.path, VQNetWork::Method::Post, {{"code", "741852"}, {"phone", "13800000000"}});
        const QString output = QString::fromUtf8(printed.finish());
        // The log writes the reply as a quoted text (its quotes escaped).
        const QRegularExpression expected(QStringLiteral("\"code\\\\?\":%1[,}]").arg(row.reply.code));
        const QString message = QString::fromStdString(row.reply.message);
        // The log file also holds lines from earlier rows and cases, so the search goes by the
        // row's message. If several lines match, the last one is kept.
        QString logged;
        for (const QString &line : coretest::readLogText().split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("response:")) && line.contains(message))
                logged = line;
        // For code 100217 the pattern fits "code":100217 in standard output and "code\":100217 in
        // the log, because the backslash is optional. The comma or brace required after the number
        // keeps a longer number from matching.
        EXPECT_TRUE(logged.contains(expected)) << logged.toStdString();
        bool shown = false;
        for (const QString &line : output.split(QLatin1Char('\n')))
            shown = shown || (line.contains(message) && line.contains(expected));
        EXPECT_TRUE(shown) << output.toStdString();
        // Searches the complete log and output, not just the reply's line, because the one-time
        // code travelled in the request.
        EXPECT_FALSE((coretest::readLogText() + output).contains(QStringLiteral("741852")));
    }
}

TEST_F(PipelineFixture, AnyStatusWithABodyIsReplyText)
{
    // The body decides, not the status: with a readable envelope, even a 500 or 503 gives an
    // Object and no error.
    for (const int status : {400, 401, 403, 404, 405, 409, 410, 418, 422, 429, 500, 501, 502, 503}) {
        SCOPED_TRACE(status);
        Reply reply = Reply::ok({{"name", "s"}});
        reply.status = status;
        service->route("mac/test/probe", reply);
        const auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Get);
        EXPECT_TRUE(result.isObject());
        EXPECT_FALSE(result.error) << (result.error ? result.error->description.toStdString() : std::string());
        EXPECT_EQ(result.object.name, QStringLiteral("s"));
    }

    // A token-invalid code under an error status signs out, and the GET goes out once.
    session.token = "tok";
    auto &net = VQNetWork::shared();
    for (const int status : {400, 418}) {
        SCOPED_TRACE(status);
        session.invalidMessages.clear();
        // Starts the service's list afresh, so that the size of one below counts this status
        // alone.
        service->clearRequests();
        Reply reply = Reply::error(100139, "expired");
        reply.status = status;
        service->route("mac/test/probe", reply);
        const int before = net.dispatchedCount();
        const auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Get);
        EXPECT_TRUE(result.isFailure());
        EXPECT_FALSE(result.error);
        ASSERT_TRUE(result.envelope);
        EXPECT_EQ(result.envelope->code, 100139);
        EXPECT_EQ(session.invalidMessages, QStringList{"expired"});
        // Unlike a dropped GET, this one received reply text, so the diagnostic second attempt
        // must not follow.
        EXPECT_EQ(net.dispatchedCount() - before, 1);
        EXPECT_EQ(service->requests("mac/test/probe").size(), 1u);
    }

    // An error status without a body is a transport failure.
    Reply empty = Reply::of(Mode::Raw);
    // The counterpart of the 502 in the list above: the status is the same, but with no text to
    // read the result carries an error.
    empty.status = 502;
    service->route("mac/test/probe", empty);
    const auto result = call<ProbeModel>("mac/test/probe", VQNetWork::Method::Post);
    EXPECT_TRUE(result.isFailure());
    EXPECT_TRUE(result.error);
}

TEST_F(PipelineFixture, ResponseCacheAnswersAnUnexpiredEntry)
{
    auto &net = VQNetWork::shared();
    auto &store = Store::shared().cryptStore();
    const QString url = service->baseUrl() + "/mac/test/cached";
    const QVariantMap params{{"game", "7"}};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Freezes the clock because the cache keys depend on "ts". If the second changed between
    // making the keys here and sending the request, the client would look under another key and
    // miss the entry.
    net.setClockForTesting([now] { return now; });
    // The keys are made from the prepared parameters ("ts" and "sign" included).
    const QVariantMap prepared = net.prepareParameters(params, {});
    // One cached reply takes three store entries: the model under this key, the envelope under the
    // key made with true, and the expiry under this key with "time" added.
    const QString modelKey = VQNetWork::responseCacheKey(url, prepared, false);
    const QString baseKey = VQNetWork::responseCacheKey(url, prepared, true);
    service->route("mac/test/cached", Reply::ok({{"name", "from the service"}}));

    struct Case { const char *name; double expiryOffset; bool stored; bool answered; QString modelName; };
    const Case cases[] = {
        {"unexpired entry", 3600, true, true, "from the cache"},
        {"unexpired expiry without model or envelope", 3600, false, true, ""},
        {"expired entry", -3600, true, false, "from the service"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The second row overwrites what the first one left, so that only the expiry remains. That
        // alone must count as an answer, giving an Object with an empty name.
        store.setString(c.stored ? QStringLiteral(R"({"name":"from the cache","count":4})") : QString(), modelKey);
        store.setString(c.stored ? QStringLiteral(R"({"code":100100,"message":"cached","data":""})") : QString(), baseKey);
        // The expiry is text, in seconds with three decimals. If now were 10000, the offset 3600
        // would give "13600.000", still ahead of the clock, and -3600 would give "6400.000",
        // already past.
        store.setString(QString::number(double(now) + c.expiryOffset, 'f', 3), modelKey + "time");
        const int before = net.dispatchedCount();
        service->clearRequests();
        std::optional<NetworkResult<ProbeModel>> result;
        net.sendRequest<ProbeModel>(url, VQNetWork::Method::Post, params, [&](const NetworkResult<ProbeModel> &r) { result = r; });
        ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->isObject());
        EXPECT_EQ(result->object.name, c.modelName);
        // An answer from the store must cost no dispatch and no request, while the expired entry
        // costs exactly one of each.
        EXPECT_EQ(net.dispatchedCount() - before, c.answered ? 0 : 1);
        EXPECT_EQ(service->requests("mac/test/cached").size(), c.answered ? 0u : 1u);
        if (c.answered) {
            EXPECT_EQ(result->envelope->msg, c.stored ? QStringLiteral("cached") : QString());
        }
    }
    // Both the store and the frozen clock are shared with later cases, so the expiry is emptied
    // and the clock taken away again.
    store.setString(QString(), modelKey + "time");
    net.setClockForTesting(nullptr);
}

TEST_F(PipelineFixture, TheTenDefaultHeaders)
{
    auto keychain = FakeKeychain::install();
    keychain->put(QString::fromLatin1(DeviceId::keychainService), QString::fromLatin1(DeviceId::keychainKey),
                  "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    // Empties the copy in the user defaults so that the id comes from the keychain. The header is
    // expected in lower case without dashes: 0A1B2C3D-4E5F becomes 0a1b2c3d4e5f.
    UserDefaults::standard()->setString(QString(), QString::fromLatin1(DeviceId::userDefaultsKey));
    AppInfo::setInfoDictionary({{QStringLiteral("CFBundleVersion"), QStringLiteral("321")}});
    // The file ends in a newline, but the expected agent text is built from "Box 9" without one,
    // so the reader has to trim it.
    AppInfo::setMachineModelPath(coretest::writeScratchFile(QStringLiteral("model-headers"), "Box 9\n"));
    ReachabilityManager::shared().setReachability(nullptr);
    auto &store = Store::shared().cryptStore();
    auto &channels = ChannelManager::shared();
    // Made with the program's own helper, so this case checks which values go into the text and
    // that the header is its Base64 form, not the layout of the text.
    const QString agentText = AppInfo::agentText(AppInfo::systemVersion(), QStringLiteral("321"), QString(),
                                                 QStringLiteral("Box 9"), AppInfo::userFullName());

    struct Case { const char *name; QString channel; QString agent; };
    // The second row gives the channel and the agent id different values, so mixing up the two
    // store entries would show. With the equal defaults of the first row it would not.
    const Case cases[] = {
        {"settled defaults", QStringLiteral("mac_official"), QStringLiteral("mac_official")},
        {"a stored channel", QStringLiteral("partner_9"), QStringLiteral("agent-12")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store.setString(c.channel, channels.channelKey);
        store.setString(c.agent, channels.AgentKey);
        const QMap<QString, QString> headers = defaultRequestHeaders();
        // Pending writes of the device id have to finish while the fake keychain is still
        // installed, not after the backend has been removed at the end.
        DeviceId::waitForWrites();
        const QMap<QString, QString> expected = {
            {"agent", QString::fromLatin1(agentText.toUtf8().toBase64())},
            {"Version", "321"},
            {"Clientuuid", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
            {"Clientapp", "3"},
            {"Apihost", "1"},
            {"Channel", c.channel},
            {"Agentid", c.agent},
            {"Systype", "1"},
            {"Lang", "zh-cn"},
            {"Userid", "0"},
        };
        // Compares the complete maps, so an extra header fails as surely as a missing or wrong
        // one.
        EXPECT_EQ(headers, expected);
    }
    // Puts the shared values back to the defaults of the first row, so that later cases do not
    // send the partner channel.
    store.setString(QStringLiteral("mac_official"), channels.channelKey);
    store.setString(QStringLiteral("mac_official"), channels.AgentKey);
    AppInfo::setInfoDictionary({});
    Keychain::setBackend(nullptr);
}

#include "PipelineFixture.h"

#include "CoreTestSupport.h"

#include "ReplyLimits.h"

using Mode = FakeService::Mode;
using Reply = FakeService::Reply;

namespace {

// depth arrays inside each other: "[[[...]]]".
std::string nested(int depth)
{
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

Reply raw(std::string body)
{
    Reply r = Reply::of(Mode::Raw);
    r.raw = std::move(body);
    return r;
}

} // namespace

// Hostile replies: nested far deeper than any reply of the service, or far
// larger. Each is refused as a failure with a log line, before anything walks
// it; replies within the limits are handled as before.
TEST_F(PipelineFixture, RepliesBeyondTheLimitsAreRefused)
{
    LogManager::shared();
    struct Case
    {
        const char *name;
        Reply reply;
        bool refused;
        bool envelope;      // the failure carries the envelope (the payload was refused)
        const char *logged; // the log line that says why
    };
    const std::string deep = nested(50000);
    const std::string payloadDeep = R"({"name":"deep","x":)" + deep + "}";
    Reply deepPayload = Reply::ok(nlohmann::json::object());
    deepPayload.mode = Mode::Raw;
    deepPayload.raw = nlohmann::json{{"code", 100100}, {"message", "ok"}, {"data", service->encipher(payloadDeep)}}.dump();
    const std::string huge(size_t(ReplyLimits::kMaxReplyBytes) + 1024 * 1024, 'x');
    const std::string within = R"({"name":"fits","x":)" + nested(ReplyLimits::kMaxDepth - 2) + "}";

    const Case cases[] = {
        {"a bare list nested 50,000 deep", raw(deep), true, false, "nested deeper than"},
        {"an envelope with a member nested 50,000 deep",
         raw(R"({"code":100100,"message":"ok","data":"","extra":)" + deep + "}"), true, false, "nested deeper than"},
        {"a payload nested 50,000 deep", deepPayload, true, true, "nested deeper than"},
        {"an envelope larger than the limit", raw(R"({"code":100100,"message":")" + huge + R"(","data":""})"), true, false,
         "larger than"},
        {"a payload at the depth limit", Reply::ok(nlohmann::json::parse(within)), false, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service->route("mac/test/probe", c.reply);
        const auto result = call<ProbeModel>("mac/test/probe");
        if (!c.refused) {
            EXPECT_TRUE(result.isObject());
            EXPECT_EQ(result.object.name, QStringLiteral("fits"));
            continue;
        }
        EXPECT_TRUE(result.isFailure());
        EXPECT_EQ(result.envelope.has_value(), c.envelope);
        EXPECT_EQ(result.error.has_value(), !c.envelope);
        if (result.error) {
            EXPECT_TRUE(result.error->description.contains(QLatin1String(c.logged)))
                << result.error->description.toStdString();
        }
        EXPECT_GE(coretest::logCount(QStringLiteral("reply refused")), 1);
        EXPECT_TRUE(coretest::readLogText().contains(QLatin1String(c.logged)));
    }
}

TEST(ReplyLimits, DepthScannerReadsStringsAndEscapes)
{
    struct Case { const char *name; std::string text; int maxDepth; bool ok; };
    const Case cases[] = {
        {"flat object", R"({"a":1})", 1, true},
        {"two levels over one", R"({"a":[1]})", 1, false},
        {"brackets inside a string do not count", R"({"a":"[[[[[[{{{{"})", 1, true},
        {"escaped quote keeps the string open", R"({"a":"\"[[[[["})", 1, true},
        {"escaped backslash closes the string", R"({"a":"\\",  "b":[[1]]})", 2, false},
        {"not JSON at all", "<html>[[[[</html>", 3, false},
        {"empty text", "", 1, true},
        {"closing without opening", "]]]]", 1, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplyLimits::withinDepth(QByteArray::fromStdString(c.text), c.maxDepth), c.ok) << c.name;
}

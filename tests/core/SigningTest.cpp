#include <gtest/gtest.h>

#include "DeploymentSettings.h"
#include "FormEncoding.h"
#include "SessionDelegate.h"
#include "VQNetWork.h"

TEST(Signing, WorkedExampleAndOrdering)
{
    // action=open, member_id=5 (a number), ts=900, no token.
    const QVariantMap params{{"action", "open"}, {"member_id", 5}, {"ts", "900"}};
    EXPECT_EQ(FormEncoding::signingText(params), QStringLiteral("action=open&member_id=5&ts=900"));

    // Order is taken before lower-casing: the key with the upper-case letter first.
    const QVariantMap twins{{"Ab", "X"}, {"ab", "y"}};
    EXPECT_EQ(FormEncoding::signingText(twins), QStringLiteral("ab=x&ab=y"));

    // The salt keeps its case and the digest is lower-case hex.
    const QString sig = FormEncoding::signature(params, QStringLiteral("SaltSALTsaltSALT"));
    EXPECT_EQ(sig.size(), 32);
    EXPECT_EQ(sig, sig.toLower());
    EXPECT_NE(sig, FormEncoding::signature(params, QStringLiteral("saltsaltsaltsalt")));
}

TEST(Signing, EscapingTable)
{
    struct Case { QString in; QString out; };
    const Case cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"-._~/?", "-._~/?"},
        {"a+b", "a%2Bb"},
        {"a b", "a%20b"},
        {"x=1&y", "x%3D1%26y"},
        {"@", "%40"},
        {QString::fromUtf8("中"), "%E4%B8%AD"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FormEncoding::escape(c.in), c.out) << c.in.toStdString();
        EXPECT_EQ(FormEncoding::unescape(c.out.toLatin1()), c.in);
    }
    // Escaped values are lower-cased in the signing text only.
    EXPECT_EQ(FormEncoding::signingText({{"k", "a+B"}}), QStringLiteral("k=a%2bb"));
    // A form body decodes back to the same parameters.
    const QVariantMap params{{"objects", QString::fromUtf8("张三@x.cn")}, {"n", "a+b c"}};
    EXPECT_EQ(FormEncoding::decode(FormEncoding::encode(params)), params);
}

namespace {
class FixedSession : public SessionDelegate
{
public:
    QString token;
    QString sessionToken() const override { return token; }
    void handleTokenInvalid(const QString &) override {}
};
} // namespace

TEST(Signing, PreparedParameters)
{
    DeploymentSettings::shared().setValues({{"sign_salt", "AbCdEfGhIjKlMnOp"}});
    VQNetWork &net = VQNetWork::shared();
    net.setClockForTesting([] { return qint64(900); });
    FixedSession session;
    SessionDelegate::setShared(&session);

    // Signed out, nothing given: exactly ts and sign; Userid reset to "0".
    net.setHeader("Userid", "42");
    QVariantMap p = net.prepareParameters({}, {});
    EXPECT_EQ(p.keys(), (QStringList{"sign", "ts"}));
    EXPECT_EQ(p["ts"].toString(), QStringLiteral("900"));
    EXPECT_EQ(net.header().value("Userid"), QStringLiteral("0"));

    // Text is trimmed and inner spaces become "+"; numbers stay numbers; the
    // caller's ts and sign are replaced; a caller's token is kept when signed out.
    p = net.prepareParameters({{"t", "  a b\n"}, {"n", 5}, {"ts", "1"}, {"sign", "x"}, {"token", "mine"}}, {});
    EXPECT_EQ(p["t"].toString(), QStringLiteral("a+b"));
    EXPECT_EQ(p["n"].typeId(), QMetaType::Int);
    EXPECT_EQ(p["ts"].toString(), QStringLiteral("900"));
    EXPECT_EQ(p["token"].toString(), QStringLiteral("mine"));
    QVariantMap unsigned_ = p;
    unsigned_.remove("sign");
    EXPECT_EQ(p["sign"].toString(), FormEncoding::signature(unsigned_, "AbCdEfGhIjKlMnOp"));

    // Signed in: the session's token replaces the caller's, unless the call asks for none.
    session.token = "tok";
    p = net.prepareParameters({{"token", "mine"}}, {});
    EXPECT_EQ(p["token"].toString(), QStringLiteral("tok"));
    VQNetWork::Options probe;
    probe.sendToken = false;
    p = net.prepareParameters({}, probe);
    EXPECT_FALSE(p.contains("token"));

    // The time offset moves ts.
    net.setTimeOffset(100);
    EXPECT_EQ(net.prepareParameters({}, {})["ts"].toString(), QStringLiteral("1000"));
    net.setTimeOffset(0);
    net.setClockForTesting(nullptr);
    SessionDelegate::setShared(nullptr);
}

TEST(Signing, ResponseCacheKey)
{
    EXPECT_EQ(VQNetWork::responseCacheKey("u", std::nullopt, false), QStringLiteral("udata"));
    EXPECT_EQ(VQNetWork::responseCacheKey("u", std::nullopt, true), QStringLiteral("ubase"));
    EXPECT_TRUE(VQNetWork::responseCacheKey("u", QVariantMap{{"a", 1}}, false).startsWith("u{"));
}

/*
 * Checks how dictionaryValue turns a value with a fields() method into a QVariantMap. The method
 * hands each name and value to a JSONFields collector, and the tests look at which entries come
 * out and with which variant type. Two app models cover ordinary use, while the local structs
 * cover the edge cases: nested values, optionals, lists, unusable names and types without a
 * dictionary form.
 */
#include <gtest/gtest.h>

#include <QMetaType>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "CaptchaModel.h"
#include "JSONRepresentable.h"
#include "VPNRouteInfoModel.h"

namespace {

QStringList sortedKeys(const QVariantMap &m)
{
    QStringList keys = m.keys();
    keys.sort();
    return keys;
}

// It has no fields() method and so no dictionary form; as a member of another value its entry is
// left out.
struct Opaque
{
    int x = 1;
};

// A value holding another conforming value, optionals, lists and a field of a
// type without a dictionary form.
struct Envelope
{
    QString name = QStringLiteral("n");
    CaptchaModel::Input input{QStringLiteral("p"), 1};
    // An empty optional gives no entry at all, rather than a null one; a filled optional gives its
    // content.
    std::optional<qint32> absent;
    std::optional<QString> present = QStringLiteral("here");
    std::vector<qint16> numbers{1, 2};
    std::vector<CaptchaModel::Input> inputs{{QStringLiteral("a"), 0}};
    Opaque opaque;
    // A default-constructed QVariant is invalid and is left out as well.
    QVariant invalid;

    void fields(JSONFields &f) const
    {
        // Each call on the collector returns something that can be called again, which is what
        // lets the fields be chained.
        f("name", name)("input", input)("absent", absent)("present", present)("numbers", numbers)("inputs", inputs)
            ("opaque", opaque)("invalid", invalid);
    }
};

struct Unusual
{
    void fields(JSONFields &f) const
    {
        // Null and empty names are skipped, and the second "twice" replaces the first. The
        // unsigned number is the largest of 64 bits, which a signed one cannot hold. The ratio 0.5
        // is exact in binary, so widening it from float loses nothing.
        f(nullptr, 1)("", 2)("twice", QStringLiteral("first"))("twice", QStringLiteral("second"))
            ("unsigned", quint64(18446744073709551615ULL))("flag", true)("ratio", 0.5f)("bytes", std::string("s"));
    }
};

// Checked while compiling: a type that wrongly gains or loses the concept stops the build.
static_assert(JSONRepresentable<CaptchaModel::Input>);
static_assert(JSONRepresentable<VPNRouteInfoModel>);
static_assert(!JSONRepresentable<Opaque>);

} // namespace

TEST(JSONRepresentable, CaptchaInputGivesPhoneTextAndTypeNumber)
{
    struct Case { QString phone; qint8 type; };
    // -128 is the lowest qint8; it must keep its sign when widened to 64 bits.
    const Case cases[] = {
        {QStringLiteral("13800138000"), 2},
        {QStringLiteral("13800138000"), 1},
        {QStringLiteral("a@b.c"), 0},
        {QString(), 0}, // an empty phone still gives its entry
        {QStringLiteral("x"), -128},
    };
    for (const auto &c : cases) {
        const QVariantMap d = dictionaryValue(CaptchaModel::Input{c.phone, c.type});
        ASSERT_EQ(sortedKeys(d), (QStringList{"phone", "type"})) << c.phone.toStdString();
        EXPECT_EQ(d.value("phone").typeId(), QMetaType::QString);
        EXPECT_EQ(d.value("phone").toString(), c.phone);
        // Small signed integers come out as LongLong, so readers of the map meet one signed
        // integer type whatever the field's width.
        EXPECT_EQ(d.value("type").typeId(), QMetaType::LongLong);
        EXPECT_EQ(d.value("type").toLongLong(), c.type);
    }
}

TEST(JSONRepresentable, RouteInfoUsesFieldNamesNotReplyKeys)
{
    // Read from a reply first: the reply keys differ from the field names.
    const auto model = mapObject<VPNRouteInfoModel>(nlohmann::json{
        {"allow_ip", "10.0.0.0/8"}, {"ip", "1.2.3.4:51820"}, {"their_public_key", "pub"},
        {"mask", 24}, {"ts", 1700000000}, {"sign", "sig"}});
    // Stops here if mapping failed, since the next line dereferences the result.
    ASSERT_TRUE(model);
    // Going out, the names come from fields(): the reply's "ip" comes back as "endpoint", "mask"
    // as "netmask" and "their_public_key" as "their_public". The other three are the same both
    // ways.
    const QVariantMap d = dictionaryValue(*model);
    EXPECT_EQ(sortedKeys(d), (QStringList{"allow_ip", "endpoint", "netmask", "sign", "their_public", "ts"}));
    for (const char *replyKey : {"ip", "their_public_key", "mask"})
        EXPECT_FALSE(d.contains(replyKey)) << replyKey;
    EXPECT_EQ(d.value("allow_ip").toString(), QStringLiteral("10.0.0.0/8"));
    EXPECT_EQ(d.value("endpoint").toString(), QStringLiteral("1.2.3.4:51820"));
    EXPECT_EQ(d.value("their_public").toString(), QStringLiteral("pub"));
    EXPECT_EQ(d.value("netmask").toLongLong(), 24);
    EXPECT_EQ(d.value("ts").toLongLong(), 1700000000);
    EXPECT_EQ(d.value("sign").toString(), QStringLiteral("sig"));
}

TEST(JSONRepresentable, EmptyRouteInfoStillGivesAllSixEntries)
{
    const QVariantMap d = dictionaryValue(VPNRouteInfoModel{});
    // The size shows that the entries exist; value() would also give empty text or 0 for a missing
    // key.
    EXPECT_EQ(d.size(), 6);
    EXPECT_EQ(d.value("endpoint").toString(), QString());
    EXPECT_EQ(d.value("ts").toLongLong(), 0);
}

TEST(JSONRepresentable, NestedOptionalListAndUnconvertibleFields)
{
    const QVariantMap d = dictionaryValue(Envelope{});
    // Eight fields go in and five entries come out: the empty optional, the opaque value and the
    // invalid variant are gone.
    EXPECT_EQ(sortedKeys(d), (QStringList{"input", "inputs", "name", "numbers", "present"}));

    const QVariant nested = d.value("input");
    // A conforming member becomes a map of its own inside the outer one, converted by the same
    // rules.
    ASSERT_EQ(nested.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(nested.toMap(), (QVariantMap{{"phone", QStringLiteral("p")}, {"type", qlonglong(1)}}));

    EXPECT_EQ(d.value("present").toString(), QStringLiteral("here"));
    EXPECT_EQ(d.value("numbers").toList(), (QVariantList{qlonglong(1), qlonglong(2)}));
    const QVariantList inputs = d.value("inputs").toList();
    ASSERT_EQ(inputs.size(), 1);
    EXPECT_EQ(inputs.first().toMap().value("phone").toString(), QStringLiteral("a"));
}

TEST(JSONRepresentable, NamelessSkippedLaterNameWinsNumbersKeepKind)
{
    const QVariantMap d = dictionaryValue(Unusual{});
    EXPECT_EQ(sortedKeys(d), (QStringList{"bytes", "flag", "ratio", "twice", "unsigned"}));
    EXPECT_EQ(d.value("twice").toString(), QStringLiteral("second"));
    // The type is checked apart from the value: stored as signed, this number would read as -1.
    EXPECT_EQ(d.value("unsigned").typeId(), QMetaType::ULongLong);
    EXPECT_EQ(d.value("unsigned").toULongLong(), 18446744073709551615ULL);
    EXPECT_EQ(d.value("flag").typeId(), QMetaType::Bool);
    EXPECT_DOUBLE_EQ(d.value("ratio").toDouble(), 0.5);
    EXPECT_EQ(d.value("bytes").toString(), QStringLiteral("s"));
}

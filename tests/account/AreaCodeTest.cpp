/*
 * Checks the built-in table of calling codes and the picker page that lists it. The table tests
 * take AreaCodeModel::builtInList() and look at the form of the codes, the order of the rows, the
 * parsing of one row and the text a search runs on, all without a page. The page test then
 * presents AreaCodeVC, narrows the list by typing and follows a click on a row to actionBlock and
 * the closing of the page. Several checks find rows by position, so they rest on the ascending
 * order of the codes.
 */
#include "PageHelpers.h"

#include "AreaCell.h"
#include "AreaCodeModel.h"
#include "AreaCodeVC.h"
#include "FlatButton.h"
#include "MySearchField.h"

#include <QRegularExpression>
#include <QScrollArea>

namespace {

// Keeps the order of the list, so one comparison of string lists checks which rows were found, how
// many and in what order.
QStringList codesOf(const std::vector<AreaCodeModel> &list)
{
    QStringList codes;
    for (const AreaCodeModel &m : list)
        codes << m.areaCode;
    return codes;
}

// The result points into list and is valid only as long as that vector lives unchanged. It is null
// when no row has exactly this name.
const AreaCodeModel *byName(const std::vector<AreaCodeModel> &list, const QString &cnName)
{
    for (const AreaCodeModel &m : list)
        if (m.cnName == cnName)
            return &m;
    return nullptr;
}

TEST(AreaCodeTableTest, EveryRowGivesARecordWithADialableCode)
{
    const auto list = AreaCodeModel::builtInList();
    ASSERT_EQ(list.size(), 192u);
    // One to four digits without a leading zero or a plus sign: "86" and "1264" match, "0086" and
    // "+86" do not.
    const QRegularExpression code(QStringLiteral("^[1-9][0-9]{0,3}$"));
    for (const AreaCodeModel &m : list) {
        EXPECT_TRUE(code.match(m.areaCode).hasMatch()) << m.cnName.toStdString() << " " << m.areaCode.toStdString();
        EXPECT_FALSE(m.cnName.isEmpty());
        EXPECT_TRUE(m.enName.isEmpty());
        // Four-digit codes are the North American plan's: 1 and an area code.
        if (m.areaCode.size() == 4) {
            EXPECT_TRUE(m.areaCode.startsWith(QLatin1Char('1'))) << m.cnName.toStdString();
        }
    }
}

TEST(AreaCodeTableTest, CallingCodesAreTheAssignedOnes)
{
    const auto list = AreaCodeModel::builtInList();
    const std::pair<const char *, const char *> expected[] = {
        {"阿尔巴尼亚", "355"}, {"哈萨克斯坦", "7"},   {"乌兹别克斯坦", "998"}, {"吉尔吉斯坦", "996"},
        {"安哥拉", "244"},     {"安圭拉岛", "1264"},  {"格林纳达", "1473"},    {"特立尼达和多巴哥", "1868"},
        {"多米尼加共和国", "1809"}, {"东萨摩亚(美)", "1684"}, {"列支敦士登", "423"}, {"中国", "86"},
        {"俄罗斯", "7"},       {"美国", "1"},         {"香港", "852"},         {"台湾省", "886"},
    };
    for (const auto &[name, code] : expected) {
        const AreaCodeModel *m = byName(list, QString::fromUtf8(name));
        // Ends the test at a missing name, before the null pointer would be read.
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->areaCode, QString::fromUtf8(code)) << name;
    }
}

TEST(AreaCodeTableTest, RowsAreSortedByCodeKeepingTableOrderForEqualCodes)
{
    const auto list = AreaCodeModel::builtInList();
    // Canada and the United States share code 1, Kazakhstan and Russia share code 7. Sorting by
    // code alone leaves both pairs open, so these four lines fix the table order within them.
    EXPECT_EQ(list[0].cnName, "加拿大");
    EXPECT_EQ(list[1].cnName, "美国");
    EXPECT_EQ(list[2].cnName, "哈萨克斯坦");
    EXPECT_EQ(list[3].cnName, "俄罗斯");
    EXPECT_EQ(list.back().areaCode, "1876");
    // Compared as numbers, because as text "1264" would come before "86".
    for (size_t i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1].areaCode.toInt(), list[i].areaCode.toInt());
}

TEST(AreaCodeTableTest, RowsOfOtherThanThreePiecesAreSkipped)
{
    struct Case
    {
        const char *row;
        bool ok;
        const char *cnName;
        const char *code;
    };
    // The doubled dash in the first row leaves an empty piece that does not count, so that row
    // still has three. Two pieces, four filled pieces and an empty row are refused.
    const Case cases[] = {
        {"Liechtenstein-列支敦士登--423", true, "列支敦士登", "423"},
        {"China-中国-86", true, "中国", "86"},
        {"中国-86", false, "", ""},
        {"A-B-C-1", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        AreaCodeModel m;
        EXPECT_EQ(AreaCodeModel::fromRow(QString::fromUtf8(c.row), &m), c.ok) << c.row;
        if (c.ok) {
            EXPECT_EQ(m.cnName, QString::fromUtf8(c.cnName));
            EXPECT_EQ(m.areaCode, QString::fromUtf8(c.code));
        }
    }
}

TEST(AreaCodeTableTest, TheSearchMatchesCodeNameAndPinyinAnywhere)
{
    const auto list = AreaCodeModel::builtInList();
    AreaCodeModel china;
    china.areaCode = QStringLiteral("86");
    china.cnName = QStringLiteral("中国");
    EXPECT_EQ(china.searchText(), "86  中国 zhongguo");

    struct Case
    {
        const char *typed;
        QStringList codes;
    };
    // "86" is also found inside 386, 886 and 1868. Case is ignored, and "zhong guo" finds China
    // although the pinyin in its search text has no space.
    const Case cases[] = {
        {"86", {"86", "386", "886", "1868"}},
        {"zhong", {"86", "236"}},
        {"ZHONG", {"86", "236"}},
        {"zhong guo", {"86"}},
        {"中国", {"86"}},
        {"ongguo", {"86"}}, // not only at the start
        {"xyzxyz", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codesOf(AreaCodeVC::filter(list, QString::fromUtf8(c.typed))), c.codes) << c.typed;
    // Nothing typed means no filter, so the whole table comes back.
    EXPECT_EQ(AreaCodeVC::filter(list, QString()).size(), 192u);
}

class AreaCodeGui : public AccountGuiFixture
{
};

TEST_F(AreaCodeGui, ThePickerListsAllRowsFiltersAsTheUserTypesAndHandsOnThePick)
{
    auto picker = present<AreaCodeVC>();
    ASSERT_TRUE(picker);
    QList<AreaCodeModel> picked;
    picker->actionBlock = [&](const AreaCodeModel &m) { picked << m; };

    ASSERT_EQ(picker->visibleCells().size(), 192);
    EXPECT_EQ(picker->visibleCells().front()->titleLabel()->text(), "加拿大");
    EXPECT_EQ(picker->visibleCells().front()->contentLabel()->text(), "1");
    // The first row is not hidden behind the header strip.
    const QPoint firstRow = picker->visibleCells().front()->mapTo(picker->view(), QPoint(0, 0));
    EXPECT_GE(firstRow.y(), 67);

    type(picker->titleLabel(), QStringLiteral("86"));
    ASSERT_EQ(picker->visibleCells().size(), 4);
    EXPECT_EQ(picker->visibleCells().at(2)->contentLabel()->text(), "886");
    // The table shrinks to the rows that are left instead of keeping its full height.
    EXPECT_EQ(picker->tableView()->height(), 4 * AreaCell::kRowHeight);

    picker->titleLabel()->clear();
    type(picker->titleLabel(), QStringLiteral("taiwan"));
    ASSERT_EQ(picker->visibleCells().size(), 1);
    click(picker->visibleCells().front()->actionButton());
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.front().areaCode, "886");
    EXPECT_EQ(picked.front().cnName, "台湾省");
    // The clock of the test is moved on before the look, and a picker that is null counts as
    // closed just like one no longer presented.
    time->advance(300);
    EXPECT_FALSE(picker && picker->isPresented());
}

} // namespace

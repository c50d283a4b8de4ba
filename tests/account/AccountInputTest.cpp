#include <gtest/gtest.h>

#include <QLineEdit>

#include "AccountInput.h"

TEST(AccountInputTest, APhoneNumberIsAsLongAsItsPlanAllows)
{
    struct Row
    {
        const char *areaCode;
        int digits;
    };
    const Row rows[] = {
        {"86", 11},   // mainland China
        {"1", 14},    // North America: 15 in all, less the code
        {"852", 12},  // Hong Kong
        {"0244", 12}, // a leading zero is not dialled
        {"1268", 11},
        {"", 14},
        {" 86 ", 11},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.areaCode);
        EXPECT_EQ(AccountInput::phoneDigitLimit(QString::fromLatin1(row.areaCode)), row.digits);
    }
}

TEST(AccountInputTest, ANewPatternCutsWhatItNoLongerTakes)
{
    struct Row
    {
        const char *text;
        QString pattern;
        const char *kept;
    };
    const Row rows[] = {
        {"12345678901234", AccountInput::phonePattern(QStringLiteral("86")), "12345678901"},
        {"12345678901234", AccountInput::phonePattern(QStringLiteral("1")), "12345678901234"},
        {"someone@example.com", AccountInput::phoneOrEmailPattern(), "someone@example.com"},
        {"1234567890123456", AccountInput::phoneOrEmailPattern(), "123456789012345"},
        {"someone@example.com", AccountInput::emailPattern(), "someone@example.com"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QLineEdit field;
        field.setText(QString::fromLatin1(row.text));
        AccountInput::restrict(&field, row.pattern);
        EXPECT_EQ(field.text(), QString::fromLatin1(row.kept));
    }
}

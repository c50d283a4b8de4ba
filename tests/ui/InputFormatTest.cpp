#include <gtest/gtest.h>

#include "QtPrint.h"

#include "InputFormatter.h"

#include <QObject>

namespace {

QString phone(const QString &text, QObject *field)
{
    return formatInput(text, QStringLiteral(" "), {3, 7}, 11, field);
}

} // namespace

TEST(InputFormat, PhoneNumbersAsTheyAreTyped)
{
    QObject field;
    const std::pair<const char *, const char *> steps[] = {
        {"1", "1"},
        {"13", "13"},
        {"138", "138 "},
        {"138 1", "138 1"},
        {"138 12345678", "138 1234 5678"},   // eleven digits
        {"138 1234 56789", "138 1234 5678"}, // a twelfth is cut off
        {"138 1234 567", "138 1234 567"},    // deleting
        {"138 1234 ", "138 1234"},           // a dangling separator goes with it
        {"138 124", "138 124"},              // deleting in the middle keeps the blocks
        {"138 1245", "138 1245 "},           // the next keystroke formats again
    };
    for (const auto &[typed, shown] : steps)
        EXPECT_EQ(phone(QString::fromUtf8(typed), &field), QString::fromUtf8(shown)) << typed;
}

TEST(InputFormat, BackspaceOverASeparatorRemovesIt)
{
    QObject field;
    phone(QStringLiteral("138 1"), &field);
    EXPECT_EQ(phone(QStringLiteral("138 "), &field), QStringLiteral("138"));
}

TEST(InputFormat, PastedTextIsFormattedFromItsBareCharacters)
{
    QObject field;
    EXPECT_EQ(phone(QStringLiteral("13 81 23 45 67 8"), &field), QStringLiteral("138 1234 5678"));
    QObject fresh;
    EXPECT_EQ(phone(QStringLiteral("13812345678"), &fresh), QStringLiteral("138 1234 5678"));
}

TEST(InputFormat, EachFieldRemembersItsOwnText)
{
    QObject phoneField;
    QObject codeField;
    phone(QStringLiteral("138 1234 5678"), &phoneField);
    // A short code in another field of the same page is typed, not deleted.
    EXPECT_EQ(formatInput(QStringLiteral("ab"), QStringLiteral(" "), {1, 2, 3}, 4, &codeField), QStringLiteral("a b "));
    EXPECT_EQ(formatInput(QStringLiteral("a b c"), QStringLiteral(" "), {1, 2, 3}, 4, &codeField),
              QStringLiteral("a b c "));
    EXPECT_EQ(formatInput(QStringLiteral("a b c dE"), QStringLiteral(" "), {1, 2, 3}, 4, &codeField),
              QStringLiteral("a b c d"));
    EXPECT_EQ(phone(QStringLiteral("138 1234 567"), &phoneField), QStringLiteral("138 1234 567"));
}

#include <gtest/gtest.h>

#include "UrlOpener.h"

TEST(UrlOpenerTest, OpensOnlyWebAddressesWithAHost)
{
    struct Case
    {
        const char *text;
        bool openable;
    };
    const Case cases[] = {
        {"https://www.example.com/buy?x=1", true},
        {"HTTP://www.example.com", true},
        {"  https://www.example.com  ", true},
        {"http://127.0.0.1:8080/", true},
        {"", false},
        {"www.example.com", false},
        {"file:///etc/passwd", false},
        {"ftp://www.example.com/", false},
        {"javascript:alert(1)", false},
        {"mailto:help@example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"http://exa mple.com/", false},
    };
    std::vector<QUrl> opened;
    UrlOpener::setOpenerForTesting([&](const QUrl &url) {
        opened.push_back(url);
        return true;
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        opened.clear();
        EXPECT_EQ(UrlOpener::isOpenable(UrlOpener::parse(QString::fromUtf8(c.text))), c.openable);
        EXPECT_EQ(UrlOpener::open(QString::fromUtf8(c.text)), c.openable);
        EXPECT_EQ(opened.size(), c.openable ? 1u : 0u);
    }
    UrlOpener::setOpenerForTesting({});
}

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "ImageAssets.h"

// The image cache holds pixmaps, which belong to the GUI application object:
// they must be gone when it is, not destroyed later among the program's statics.
TEST(ImageAssetsExitGui, CacheIsEmptiedWithTheApplicationObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool drawn = !ImageAssets::named(QStringLiteral("loading")).isNull();
            const bool cached = ImageAssets::cachedImageCount() > 0;
            QCoreApplication::instance()->~QCoreApplication();
            std::_Exit(drawn && cached && ImageAssets::cachedImageCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

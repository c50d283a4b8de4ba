/*
 * Checks how a module is found, matched against an interface id and handed out again to later
 * callers. A request to instance ends either in the module's root object or in nullptr with an
 * error text, and candidates shows which paths a program in a given folder would try.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent>

#include "ModuleLoader.h"

namespace {

const char kTunnelCoreInterface[] = "org.velto.TunnelCore/1";

} // namespace

TEST(ModuleLoader, AModuleThatIsNotThereOrOffersAnotherInterfaceIsNamedInTheError)
{
    struct Row
    {
        const char *name;
        const char *iid;
        const char *error;
    };
    // The rows fail at different stages: the first name has no module behind it, the second module
    // exists but is asked for under an id it does not carry.
    const Row rows[] = {
        {"velto_nowhere", kTunnelCoreInterface, "the velto_nowhere module was not found"},
        {"velto_tunnelcore", "org.velto.SomethingElse/1", "not the velto_tunnelcore module"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (int attempt = 0; attempt < 2; ++attempt) { // the answer is remembered
            QString error;
            // The error text starts empty on each attempt, so a remembered failure has to fill it
            // in again.
            EXPECT_EQ(ModuleLoader::instance(QString::fromLatin1(row.name), row.iid, &error), nullptr);
            EXPECT_TRUE(error.contains(QLatin1String(row.error))) << error.toStdString();
        }
    }
    EXPECT_FALSE(ModuleLoader::isLoaded(QStringLiteral("velto_nowhere")));
}

TEST(ModuleLoader, AModuleLoadedOnABackgroundThreadLivesOnTheMainThread)
{
    // The call to result() blocks this thread until the loader has answered, so moving the object
    // to the main thread must not depend on the main event loop running.
    QObject *root = QtConcurrent::run([] {
                        return ModuleLoader::instance(QStringLiteral("velto_tunnelcore"), kTunnelCoreInterface);
                    }).result();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->thread(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(ModuleLoader::isLoaded(QStringLiteral("velto_tunnelcore")));
    // The same object for every later caller.
    EXPECT_EQ(ModuleLoader::instance(QStringLiteral("velto_tunnelcore"), kTunnelCoreInterface), root);
}

TEST(ModuleLoader, AnInstalledProgramLooksOnlyInItsOwnTreeAndABuiltOneAlsoInItsBuild)
{
    const QStringList installed =
        ModuleLoader::candidates(QStringLiteral("/opt/velto/bin"), QStringLiteral("velto_tunnelcore"));
    ASSERT_EQ(installed.size(), 1) << installed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(installed.first().startsWith(QLatin1String("/opt/velto/lib"))) << installed.first().toStdString();
    EXPECT_TRUE(installed.first().endsWith(QLatin1String("/velto/libvelto_tunnelcore.so")));
    const QStringList built =
        ModuleLoader::candidates(QCoreApplication::applicationDirPath(), QStringLiteral("velto_tunnelcore"));
    // The build's own path is expected last, and it must name a file that exists.
    ASSERT_EQ(built.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(built.last())) << built.last().toStdString();
}

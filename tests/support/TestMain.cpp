#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "TestEnv.h"

#ifdef VELTO_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

#if defined(VELTO_TEST_GUI) && defined(__SANITIZE_ADDRESS__)
// In the sanitizer build, for the widget test programs (options from the
// environment still apply on top):
// - fontconfig, under Qt's font database, keeps pattern allocations it never
//   frees (the proxy menu's about panel runs into one): leaks whose stacks
//   pass through it are not ours.
// - For the programs that run Qt WebEngine, also: Qt WebEngine deletes its
//   own web contents adapter through a pointer of another type (inside Qt,
//   not in our code), which AddressSanitizer reports as a new/delete size
//   mismatch: that one check is off; Chromium inside it, and libudev under
//   it, keep allocations for the life of the process that they never free.
// Every other leak is reported.
#ifdef VELTO_TEST_WEBENGINE
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
#ifdef VELTO_TEST_WEBENGINE
           "leak:libQt6WebEngineCore.so\n"
           "leak:libudev.so\n"
#endif
        ;
}
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep every standard location (settings, caches, config) inside a scratch
    // folder: tests must never read or write the user's own files.
    const QString home = testenv::scratchDir() + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toUtf8());
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

#ifdef VELTO_TEST_WEBENGINE
    // Chromium in the tests: run as root in CI, without a GPU. This belongs
    // to the tests only; the product keeps Chromium's sandbox.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    TestApp app(argc, argv);
    TestApp::setApplicationName(QStringLiteral("Velto"));
    ::testing::InitGoogleTest(&argc, argv);
    testenv::watchCaseRuns();
    return RUN_ALL_TESTS();
}

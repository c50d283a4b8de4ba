// The whole account road through the pages against the development service's
// routes: register with a code, sign in on the second set, change the
// password, sign out, sign in with the new one, reset it and sign in again.
// Nothing secret (passwords, the code, tokens) reaches the store file, the log
// files or the terminal.

#include "SecondSetFixture.h"

#include "AlertVC.h"
#include "ChangeSecureTextField.h"
#include "ChangeTextField.h"
#include "CountDownButton.h"
#include "FlatButton.h"
#include "ForgetPasswordVC.h"
#include "LogManager.h"
#include "LoginController.h"
#include "MyView.h"
#include "RegVC.h"
#include "UpdatePswVC.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Sends the process's standard output and error to a file while it lives.
class CapturedTerminal
{
public:
    CapturedTerminal()
    {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = dup(1);
        m_err = dup(2);
        dup2(m_file.handle(), 1);
        dup2(m_file.handle(), 2);
    }
    ~CapturedTerminal() { restore(); }
    QByteArray text()
    {
        restore();
        QFile in(m_file.fileName());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
        m_out = m_err = -1;
    }
    QTemporaryFile m_file;
    int m_out = -1;
    int m_err = -1;
};

// What the log files gain while it lives: the lines earlier cases of the
// program wrote (their own phone numbers and codes) are not this road's.
class LogScope
{
public:
    LogScope()
    {
        LogManager::shared().flush();
        for (const QString &path : files())
            m_sizes.insert(path, QFileInfo(path).size());
    }
    QByteArray written() const
    {
        LogManager::shared().flush();
        QByteArray text;
        for (const QString &path : files()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const qint64 from = m_sizes.value(path, 0);
            // A file cut back (rolled over) is read whole.
            if (file.size() >= from)
                file.seek(from);
            text += file.readAll();
        }
        return text;
    }

private:
    static QStringList files()
    {
        QStringList paths;
        QDirIterator it(FileHelper::logDirectory(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        return paths;
    }
    QHash<QString, qint64> m_sizes;
};

QByteArray lineWith(const QByteArray &text, const QByteArray &needle)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.contains(needle))
            return line;
    return {};
}

class AccountRoadGui : public SecondSetGui
{
protected:
    UserInfo signInOnTheSecondSet(const QString &password)
    {
        auto *page = new LoginController;
        page->show(false, true);
        erase(page->accountNumTF());
        type(page->accountNumTF(), QString::fromLatin1(kPhone));
        type(page->pswTF(), password);
        click(page->loginBtn());
        EXPECT_TRUE(testenv::waitUntil([&] { return users->userInfo().has_value(); }, 20000));
        return users->userInfo().value_or(UserInfo());
    }

    void askForCode(QAbstractButton *button)
    {
        click(button);
        ASSERT_TRUE(waitForHud(QStringLiteral("发送成功")));
        clearHuds();
    }

    static constexpr const char *kPhone = "13600136000";
};

} // namespace

TEST_F(AccountRoadGui, RegisterSignInChangeSignOutSignInResetAndNothingSecretIsWrittenOrShown)
{
    const QString first = QStringLiteral("RoadFirst1"), second = QStringLiteral("RoadSecond2"),
                  third = QStringLiteral("RoadThird3");
    QStringList tokens;
    const LogScope log;
    CapturedTerminal terminal;

    // Register with the code: a code sign-in with a password.
    auto reg = present<RegVC>();
    type(reg->accountNumTF(), QString::fromLatin1(kPhone));
    askForCode(reg->codeButton());
    type(reg->pswTF(), first);
    type(reg->codeTF(), QString::fromLatin1(DemoAccount::kCode));
    click(reg->registerButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("注册成功")));
    clearHuds();
    ASSERT_TRUE(manager->isSignedIn());
    tokens << manager->model().token;
    manager->logout();

    // Sign in on the second set with it, change the password.
    tokens << signInOnTheSecondSet(first).token;
    auto change = present<UpdatePswVC>();
    type(change->origNumTF(), first);
    type(change->pswTF(), second);
    type(change->pswConfirmTF(), second);
    click(change->mainBtn());
    ASSERT_TRUE(testenv::waitUntil([&] { return !change || !change->isPresented(); }, 20000));

    // Sign out on the account panel.
    MyView panel(host);
    panel.show();
    click(panel.signOutBtn());
    auto *alert = topPage<AlertVC>();
    ASSERT_TRUE(alert);
    click(alert->view()->findChild<FlatButton *>(QStringLiteral("alertItem0")));
    ASSERT_FALSE(users->userInfo());

    // The old password no longer works; the new one does.
    {
        auto *page = new LoginController;
        page->show(false, true);
        erase(page->accountNumTF());
        type(page->accountNumTF(), QString::fromLatin1(kPhone));
        type(page->pswTF(), first);
        click(page->loginBtn());
        ASSERT_TRUE(testenv::waitUntil([&] { return !page->tipsLab()->text().isEmpty(); }, 20000));
        EXPECT_EQ(page->tipsLab()->text(), "账号或密码错误");
        page->dismiss(false);
    }
    tokens << signInOnTheSecondSet(second).token;
    EXPECT_TRUE(panel.isSignedInLook());

    // Reset it with a code and sign in with the reset one.
    auto reset = present<ForgetPasswordVC>();
    type(reset->accountNumTF(), QString::fromLatin1(kPhone));
    askForCode(reset->codeButton());
    type(reset->codeTF(), QString::fromLatin1(DemoAccount::kCode));
    type(reset->pswTF(), third);
    click(reset->confirmButton());
    ASSERT_TRUE(waitForHud(QStringLiteral("重置密码成功,请重新登录")));
    users->setUserInfo(std::nullopt);
    tokens << signInOnTheSecondSet(third).token;

    const QByteArray shown = terminal.text();
    const QByteArray logs = log.written();
    const QByteArray stored = suiteFileBytes();
    EXPECT_FALSE(shown.isEmpty()) << "the terminal was captured";
    QStringList secrets{first, second, third, QString::fromLatin1(DemoAccount::kCode)};
    secrets << tokens;
    for (const QString &secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(stored.contains(secret.toUtf8())) << "store file";
        EXPECT_FALSE(logs.contains(secret.toUtf8())) << "log files: " << lineWith(logs, secret.toUtf8()).toStdString();
        EXPECT_FALSE(shown.contains(secret.toUtf8())) << "terminal";
    }
}

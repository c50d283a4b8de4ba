#pragma once

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <csignal>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "Keychain.h"
#include "KeychainBackend.h"
#include "ProxyConfHelper.h"
#include "ProxySettings.h"
#include "ServerProfileManager.h"
#include "Subscribe.h"
#include "TestEnv.h"
#include "UserNotice.h"

// A keyring in memory, with a switch that makes it refuse every call (no
// keyring, or a locked one, as the cause says).
class MemoryKeyring : public KeychainBackend
{
public:
    Result read(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        if (refuse)
            return refusal();
        const auto it = m_items.find(service + QLatin1Char('\n') + key);
        if (it == m_items.end())
            return {Status::NotFound, {}, 0, {}};
        return {Status::Ok, *it, 0, {}};
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        QMutexLocker lock(&m_mutex);
        if (refuse)
            return refusal();
        m_items.insert(service + QLatin1Char('\n') + key, data);
        return {Status::Ok, {}, 0, {}};
    }
    Result remove(const QString &service, const QString &key) override
    {
        QMutexLocker lock(&m_mutex);
        if (refuse)
            return refusal();
        return m_items.remove(service + QLatin1Char('\n') + key) ? Result{Status::Ok, {}, 0, {}}
                                                                  : Result{Status::NotFound, {}, 0, {}};
    }
    int size() const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_items.size());
    }
    bool has(const QString &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_items.contains(QLatin1String(ServerProfileManager::kKeychainService) + QLatin1Char('\n') + key);
    }
    void forget(const QString &key)
    {
        QMutexLocker lock(&m_mutex);
        m_items.remove(QLatin1String(ServerProfileManager::kKeychainService) + QLatin1Char('\n') + key);
    }
    // Switched by a test while the keyring's queue may be calling.
    std::atomic<bool> refuse{false};
    std::atomic<Result::Cause> cause{Result::Cause::noKeyring};

private:
    Result refusal() const
    {
        Result r{Status::Error, {}, 1, QStringLiteral("refused")};
        r.cause = cause;
        return r;
    }
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_items;
};

// Counts the calls that reach another keyring (the real one, or one in
// memory), by operation; each call may take delayMs first.
class CountingKeyring : public KeychainBackend
{
public:
    explicit CountingKeyring(std::shared_ptr<KeychainBackend> inner) : m_inner(std::move(inner)) {}
    Result read(const QString &service, const QString &key) override
    {
        ++reads;
        QThread::msleep(delayMs);
        return m_inner->read(service, key);
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        {
            QMutexLocker lock(&m_mutex);
            m_written << key;
        }
        QThread::msleep(delayMs);
        return m_inner->write(service, key, data);
    }
    Result remove(const QString &service, const QString &key) override
    {
        ++removals;
        QThread::msleep(delayMs);
        return m_inner->remove(service, key);
    }
    // The keys written since the last call.
    QStringList takeWritten()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_written, {});
    }
    std::atomic<int> reads{0};
    std::atomic<int> removals{0};
    std::atomic<int> delayMs{0};

private:
    std::shared_ptr<KeychainBackend> m_inner;
    QMutex m_mutex;
    QStringList m_written;
};

// A keyring that does not answer: every call waits until release() (at
// most a minute), then is refused as one that did not answer, or, with
// release(true), goes to a keyring in memory.
class HangingKeyring : public KeychainBackend
{
public:
    ~HangingKeyring() override { release(); }
    Result read(const QString &service, const QString &key) override
    {
        return hang([&] { return memory.read(service, key); });
    }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        return hang([&] { return memory.write(service, key, data); });
    }
    Result remove(const QString &service, const QString &key) override
    {
        return hang([&] { return memory.remove(service, key); });
    }
    void release(bool answer = false)
    {
        QMutexLocker lock(&m_mutex);
        m_released = true;
        m_answer = answer;
        m_wake.wakeAll();
    }
    // Calls begun so far.
    int entered() const { return m_entered; }
    MemoryKeyring memory;

private:
    Result hang(const std::function<Result()> &answer)
    {
        ++m_entered;
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(60000);
        while (!m_released && m_wake.wait(&m_mutex, deadline)) {
        }
        if (m_released && m_answer)
            return answer();
        Result r{Status::Error, {}, 7, QStringLiteral("the keyring did not answer in time")};
        r.cause = Result::Cause::locked;
        return r;
    }
    std::atomic<int> m_entered{0};
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_released = false;
    bool m_answer = false;
};

// A keyring in memory whose first write stalls until release(ending): then
// it is refused as a call that was not answered in time (refused), refused
// although the item was written (doneAfterAll: the keyring did it late), or
// answered (answered). Every other call is answered at once.
class StallOnceKeyring : public KeychainBackend
{
public:
    enum class Ending { refused, doneAfterAll, answered };
    ~StallOnceKeyring() override { release(Ending::refused); }
    Result read(const QString &service, const QString &key) override { return memory.read(service, key); }
    Result write(const QString &service, const QString &key, const QByteArray &data) override
    {
        ++m_writeCalls;
        QMutexLocker lock(&m_mutex);
        if (m_stalled)
            return memory.write(service, key, data);
        m_stalled = true;
        QDeadlineTimer deadline(60000);
        while (!m_ending && m_wake.wait(&m_mutex, deadline)) {
        }
        const Ending ending = m_ending.value_or(Ending::refused);
        if (ending != Ending::refused)
            memory.write(service, key, data);
        if (ending == Ending::answered)
            return {Status::Ok, {}, 0, {}};
        Result r{Status::Error, {}, 7, QStringLiteral("the keyring did not answer in time")};
        r.cause = Result::Cause::locked;
        return r;
    }
    Result remove(const QString &service, const QString &key) override { return memory.remove(service, key); }
    void release(Ending ending)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_ending)
            m_ending = ending;
        m_wake.wakeAll();
    }
    // The stalling write has begun.
    bool stalled() const
    {
        QMutexLocker lock(&m_mutex);
        return m_stalled;
    }
    int writeCalls() const { return m_writeCalls; }
    MemoryKeyring memory;

private:
    std::atomic<int> m_writeCalls{0};
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stalled = false;
    std::optional<Ending> m_ending;
};

// A port nothing listens on at this moment.
inline int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// The local SOCKS5 and HTTP proxies and the PAC server on free loopback
// ports, the HTTP proxy on and following the global mode.
inline void useFreeProxyPorts()
{
    ProxySettings &s = ProxySettings::shared();
    s.setSocks5ListenPort(freePort());
    s.setHttpListenPort(freePort());
    s.setPacServerListenPort(freePort());
    s.setLocalHttpOn(true);
    s.setHttpFollowGlobal(true);
}

// A small HTTP server on one loopback address, on its own thread.
class Origin
{
public:
    Origin(const std::string &host, std::function<void(const httplib::Request &, httplib::Response &)> handler)
    {
        m_server.Get(".*", handler);
        m_server.set_keep_alive_max_count(1); // no idle connection holds up the stop
        m_port = m_server.bind_to_any_port(host);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Origin()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

struct Notice
{
    QString title, subtitle, text;
};

// Every test gets its own home (rules, agent files, units, logs), its own
// settings file and keyring, and a record of the user notices.
class ProxyFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_saved = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("XDG_STATE_HOME")};
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_STATE_HOME", (m_home.path() + QStringLiteral("/.local/state")).toUtf8());
        ProxySettings::setFileForTesting(m_home.path() + QStringLiteral("/proxy.conf"));
        keyring = std::make_shared<MemoryKeyring>();
        Keychain::setBackend(keyring);
        ServerProfileManager::resetForTesting();
        SubscribeManager::resetForTesting();
        ProxyConfHelper::forgetDesktopStateForTesting();
        UserNotice::setPresenter([this](const QString &t, const QString &s, const QString &x) { notices.append({t, s, x}); });
    }
    void TearDown() override
    {
        UserNotice::setPresenter({});
        ServerProfileManager::resetForTesting();
        ServerProfileManager::setKeyringWaitsForTesting({});
        SubscribeManager::resetForTesting();
        ProxySettings::setFileForTesting(QString());
        Keychain::setBackend(nullptr);
        qputenv("HOME", m_saved[0]);
        qputenv("XDG_CONFIG_HOME", m_saved[1]);
        qputenv("XDG_DATA_HOME", m_saved[2]);
        qputenv("XDG_STATE_HOME", m_saved[3]);
    }
    QString home() const { return m_home.path(); }
    QStringList noticeTitles() const
    {
        QStringList titles;
        for (const Notice &n : notices)
            titles << n.title;
        return titles;
    }

    std::shared_ptr<MemoryKeyring> keyring;
    QList<Notice> notices;

private:
    QTemporaryDir m_home;
    QList<QByteArray> m_saved;
};

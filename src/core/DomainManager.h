#pragma once

#include <QObject>
#include <QMutex>
#include <QString>
#include <QTimer>

#include <functional>

// Holds the API base chosen in this run and chooses it by failover over the
// candidate bases: each is tested in turn with "mac/config/testconnect"; the
// first that passes becomes the base. When all fail, the failover is tried
// again later (with a growing pause, or at once on retryNow()) until one
// passes, so the start-up continuation still runs once a base answers.
class DomainManager : public QObject
{
    Q_OBJECT
public:
    static DomainManager &shared();

    // The candidate that passed (no trailing "/"), empty before. Any thread.
    QString domain() const;

    // Starts the failover; the completion runs once, after the first pass.
    // Callable from any thread; a second call while one runs only replaces
    // the pending completion.
    void getDomain(std::function<void()> completion);
    // Tests one candidate: success or failure is called once, on the main thread.
    void testDomain(const QString &base, std::function<void()> success, std::function<void()> failure);

    // A network change: when every candidate has failed, try again now.
    void retryNow();

    // Pause before the n-th new round after all candidates failed (n from 1).
    static int retryDelayMs(int round);

    // Tests: forget the chosen base and any pending round.
    void resetForTesting();
    void setRetryDelayScaleForTesting(double scale);

private:
    DomainManager();
    void testCandidate(int index);
    void finishRound(bool passed, int index);

    mutable QMutex m_mutex;
    QString m_domain;
    std::function<void()> m_completion;
    bool m_running = false;
    bool m_exhausted = false;
    int m_failedRounds = 0;
    double m_delayScale = 1.0;
    QTimer *m_retryTimer = nullptr;
};

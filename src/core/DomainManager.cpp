/*
 * Runs the search for an answering API base as a chain of callbacks. getDomain() starts at
 * candidate 0; testCandidate() probes one base through testDomain() and moves to the next index on
 * failure, and finishRound() ends the round either with the stored completion or by arming the
 * single-shot timer that starts over at 0. The mutex guards the state shared between callers and
 * callbacks, and is released before a probe starts or a completion runs.
 */
#include "DomainManager.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QThread>

#include "AppConfig.h"
#include "DomainModel.h"
#include "LogManager.h"
#include "VQNetWork.h"

namespace {

QString describeError(const std::optional<TransportError> &error)
{
    return error ? error->description : QStringLiteral("nil");
}

QString describeEnvelope(const std::optional<BaseResponse> &envelope)
{
    if (!envelope)
        return QStringLiteral("nil");
    return QStringLiteral("BaseResponse(code: %1, message: %2)").arg(envelope->code).arg(envelope->msg);
}

} // namespace

DomainManager &DomainManager::shared()
{
    static DomainManager *instance = onMainThread(new DomainManager);
    return *instance;
}

DomainManager::DomainManager()
{
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { testCandidate(0); });
}

QString DomainManager::domain() const
{
    QMutexLocker lock(&m_mutex);
    return m_domain;
}

// Round 1 gives a shift of 0 and 5000 ms, round 4 a shift of 3 and 40000 ms. From round 7 on the
// shift stays at 6, and its 320000 ms is cut to 300000. The bound also keeps a large round from
// overflowing the shift.
int DomainManager::retryDelayMs(int round)
{
    // 5 s, 10 s, 20 s ... at most 5 minutes.
    const int shift = qBound(0, round - 1, 6);
    return qMin(5000 << shift, 300000);
}

void DomainManager::getDomain(std::function<void()> completion)
{
    {
        QMutexLocker lock(&m_mutex);
        m_completion = std::move(completion);
        // m_running stays set through failed rounds and the pauses between them, so a call made
        // during a pause starts no second chain; its completion has already replaced the pending
        // one.
        if (m_running)
            return;
        m_running = true;
        m_exhausted = false;
        m_failedRounds = 0;
    }
    testCandidate(0);
}

void DomainManager::retryNow()
{
    // Moves to this object's thread, because a QTimer may only be stopped from the thread it lives
    // in.
    QMetaObject::invokeMethod(this, [this] {
        {
            QMutexLocker lock(&m_mutex);
            if (!m_exhausted)
                return;
            m_exhausted = false;
        }
        m_retryTimer->stop();
        testCandidate(0);
    });
}

void DomainManager::testCandidate(int index)
{
    const QStringList candidates = AppConfig::URLConfigClass::shared().candidates();
    // Past the last candidate the round has failed. An empty candidate list ends here at once,
    // with index 0.
    if (index >= candidates.size()) {
        finishRound(false, index);
        return;
    }
    const QString base = candidates.at(index);
    testDomain(
        base,
        [this, index, count = candidates.size()] {
            // The last candidate logs its success before the completion runs, the others after it.
            // Log numbers count from 1, so index 0 appears as "API 1".
            const bool last = index == count - 1;
            if (last)
                systemLog(QStringLiteral("API %1 success").arg(index + 1));
            finishRound(true, index);
            if (!last)
                systemLog(QStringLiteral("API %1 success").arg(index + 1));
        },
        [this, index] {
            systemLog(QStringLiteral("API %1 fail").arg(index + 1));
            testCandidate(index + 1);
        });
}

void DomainManager::finishRound(bool passed, int)
{
    std::function<void()> completion;
    {
        QMutexLocker lock(&m_mutex);
        if (passed) {
            // Moved out under the lock and called after it is released: a completion that calls
            // domain() or getDomain() would otherwise deadlock on the mutex.
            completion = std::move(m_completion);
            m_completion = nullptr;
            m_running = false;
            m_exhausted = false;
        } else {
            m_exhausted = true;
            ++m_failedRounds;
        }
    }
    if (passed) {
        if (completion)
            completion();
        return;
    }
    const int delay = int(retryDelayMs(m_failedRounds) * m_delayScale);
    logInfo({QStringLiteral("no API base answered; trying again in ms:"), delay});
    // The probe's callback may be on another thread than the timer, so the start is handed to this
    // object's thread.
    QMetaObject::invokeMethod(this, [this, delay] { m_retryTimer->start(delay); });
}

void DomainManager::testDomain(const QString &base, std::function<void()> success, std::function<void()> failure)
{
    VQNetWork::Options options;
    options.sendToken = false;
    options.handleTokenInvalid = false;
    options.timeoutMs = VQNetWork::kProbeTimeoutMs;
    VQNetWork::shared().sendRequest<DomainModel>(
        base + QStringLiteral("/mac/config/testconnect"), VQNetWork::Method::Post, {},
        [this, base, success = std::move(success), failure = std::move(failure)](const NetworkResult<DomainModel> &result) {
            switch (result.kind) {
            case NetworkResult<DomainModel>::Kind::Object:
                {
                    QMutexLocker lock(&m_mutex);
                    // Stored before success() is called, so the completion already sees the new
                    // base in domain(). Until then an earlier base stays in place.
                    m_domain = base;
                }
                success();
                break;
            case NetworkResult<DomainModel>::Kind::Array:
                // A reply that holds a list does not count as a pass, even though the host
                // answered.
                failure();
                break;
            case NetworkResult<DomainModel>::Kind::Failure:
                systemLog(QStringLiteral("getDomainFromAPI Domain:") + base + QStringLiteral(" error, ")
                          + describeError(result.error) + QStringLiteral(", ") + describeEnvelope(result.envelope));
                failure();
                break;
            }
        },
        options);
}

void DomainManager::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_domain.clear();
    m_completion = nullptr;
    m_running = false;
    m_exhausted = false;
    m_failedRounds = 0;
    // Stops the timer in its own thread, whichever thread calls.
    QMetaObject::invokeMethod(m_retryTimer, &QTimer::stop);
}

void DomainManager::setRetryDelayScaleForTesting(double scale)
{
    QMutexLocker lock(&m_mutex);
    m_delayScale = scale;
}

#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "BaseResponse.h"
#include "NetworkResult.h"
#include "VQMappable.h"

class QNetworkAccessManager;

// Options of one call. Defined outside VQNetWork so that a default argument
// of its members can use it (clang needs the type complete there).
struct VQRequestOptions
{
    static constexpr int kRequestTimeoutMs = 15000;
    bool sendToken = true;          // add the session token when signed in
    bool handleTokenInvalid = true; // a token-invalid code signs the user out
    int timeoutMs = kRequestTimeoutMs;
};

// The process-wide API client. Every call to the service goes through
// sendRequest<M>: the parameters are cleaned, the token, time stamp and
// signature added, the call posted with the shared headers, and the reply
// mapped into the envelope, its payload deciphered and mapped into M. The
// completion runs exactly once, on the main thread.
class VQNetWork : public QObject
{
    Q_OBJECT
public:
    enum class Method { Get, Post, Patch };

    static constexpr int kRequestTimeoutMs = VQRequestOptions::kRequestTimeoutMs;
    static constexpr int kProbeTimeoutMs = 10000;

    using Options = VQRequestOptions;

    template <typename M>
    using Completion = std::function<void(const NetworkResult<M> &)>;

    static VQNetWork &shared();

    // The shared header fields; every call takes a copy under one lock.
    QMap<QString, QString> header() const;
    void setHeader(const QString &name, const QString &value);
    void removeHeader(const QString &name);

    qint64 timeOffset() const;
    void setTimeOffset(qint64 seconds);

    template <VQMappable M>
    void sendRequest(const QString &url, Method method, const QVariantMap &parameters,
                     Completion<M> completion = {}, Options options = {});

    // Steps before dispatch: trim text values (spaces inside become "+"),
    // reset "Userid", add "token" (when signed in), "ts" and "sign".
    QVariantMap prepareParameters(const QVariantMap &parameters, const Options &options);
    // MD5 signature over the parameters with the deployment's salt.
    QString requestSignature(const QVariantMap &parameters) const;

    // Response cache keys: url + pretty JSON of the parameters + "base"/"data".
    static QString responseCacheKey(const QString &url, const std::optional<QVariantMap> &parameters, bool isBase);

    // Tests: a clock in seconds since 1970 used for "ts".
    void setClockForTesting(std::function<qint64()> clock);
    // Number of requests handed to the HTTP client so far (diagnostic retries included).
    int dispatchedCount() const;
    // Calls made with sendRequest whose completion has not run yet. A call
    // made by a completion is counted before the one that made it ends, so a
    // chain of calls keeps the count up until its last completion has run.
    int callsInFlight() const;

    // What the HTTP client delivered for one call.
    struct RawReply
    {
        bool transportFailed = false;
        TransportError error;
        QByteArray body;
        int httpStatus = 0;
    };

    // The reply handling up to the model mapping (shared by every M).
    struct Stage
    {
        enum class Kind { Failure, EmptyObject, Payload } kind = Kind::Failure;
        std::optional<TransportError> error;
        std::optional<BaseResponse> envelope;
        nlohmann::json payload;
        // A token-invalid code: the session ends (on the main thread) before the completion runs.
        bool signOut = false;
    };
    Stage classify(const RawReply &reply, Method method, const QString &url, const QVariantMap &parameters,
                   const Options &options);

private:
    VQNetWork();
    void dispatch(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs,
                  std::function<void(const RawReply &)> onReply);
    void dispatchOnMain(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs,
                        std::function<void(const RawReply &)> onReply);
    void retryForDiagnostics(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs);
    // The cache answers from the store when an unexpired entry exists.
    bool cachedAnswer(const QString &url, const QVariantMap &parameters, nlohmann::json *model,
                      BaseResponse *envelope) const;

    template <VQMappable M>
    static NetworkResult<M> finish(const Stage &stage);
    // Runs work at once for a small reply, else on a worker thread: reading,
    // deciphering and mapping a large reply must not hold the main thread.
    void readWhereFit(const RawReply &reply, std::function<void()> work);
    // On the main thread: the sign-out with the envelope's message (when
    // asked for), then deliver.
    void deliverOnMain(bool signOut, const QString &message, std::function<void()> deliver);

    mutable QMutex m_headerMutex;
    // The default headers (agent, device id, channel...) join at the first
    // use; a header set or removed before that keeps what was done to it.
    mutable QMap<QString, QString> m_header;
    mutable bool m_defaultsAdded = false;
    QSet<QString> m_changedBeforeDefaults;
    std::atomic<qint64> m_timeOffset{0};
    std::function<qint64()> m_clock;
    mutable QMutex m_clockMutex;
    QNetworkAccessManager *m_nam = nullptr;
    std::atomic<int> m_dispatched{0};
    std::atomic<int> m_inFlight{0};
};

template <VQMappable M>
NetworkResult<M> VQNetWork::finish(const Stage &stage)
{
    switch (stage.kind) {
    case Stage::Kind::Failure:
        return NetworkResult<M>::makeFailure(stage.error, stage.envelope);
    case Stage::Kind::EmptyObject:
        return NetworkResult<M>::makeObject(M{}, *stage.envelope);
    case Stage::Kind::Payload:
        if (auto model = mapObject<M>(stage.payload))
            return NetworkResult<M>::makeObject(std::move(*model), *stage.envelope);
        if (auto list = mapArray<M>(stage.payload))
            return NetworkResult<M>::makeArray(std::move(*list), *stage.envelope);
        return NetworkResult<M>::makeFailure(std::nullopt, stage.envelope);
    }
    return NetworkResult<M>::makeFailure(std::nullopt, std::nullopt);
}

template <VQMappable M>
void VQNetWork::sendRequest(const QString &url, Method method, const QVariantMap &parameters,
                            Completion<M> completion, Options options)
{
    ++m_inFlight;
    // The count goes down once the caller's completion has run.
    completion = [this, completion = std::move(completion)](const NetworkResult<M> &result) {
        if (completion)
            completion(result);
        --m_inFlight;
    };
    const QVariantMap prepared = prepareParameters(parameters, options);

    nlohmann::json cachedModel;
    BaseResponse cachedEnvelope;
    if (cachedAnswer(url, prepared, &cachedModel, &cachedEnvelope)) {
        M model = mapObject<M>(cachedModel).value_or(M{});
        // Like every other reply, a cached one reaches its completion on the main thread.
        QMetaObject::invokeMethod(this, [completion, model = std::move(model), cachedEnvelope]() mutable {
            completion(NetworkResult<M>::makeObject(std::move(model), cachedEnvelope));
        }, Qt::QueuedConnection);
        return;
    }

    dispatch(method, url, prepared, options.timeoutMs,
             [this, method, url, prepared, options, completion](const RawReply &reply) {
                 readWhereFit(reply, [this, reply, method, url, prepared, options, completion] {
                     const Stage stage = classify(reply, method, url, prepared, options);
                     auto result = std::make_shared<NetworkResult<M>>(finish<M>(stage));
                     deliverOnMain(stage.signOut, stage.envelope ? stage.envelope->msg : QString(),
                                   [completion, result] { completion(*result); });
                 });
             });
}

#include "VQNetWork.h"

#include "base/MainThreadObject.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <cstdio>

#include "AppConfig.h"
#include "DefaultHeaders.h"
#include "DeploymentSettings.h"
#include "FormEncoding.h"
#include "LogManager.h"
#include "LogRedaction.h"
#include "QVCrypter.h"
#include "ReplyLimits.h"
#include "ReplyReader.h"
#include "ResponseCache.h"
#include "SessionDelegate.h"

#include <QThreadPool>

namespace {

const qint64 kSuccessCode = 100100;
const qint64 kTokenInvalidCodes[] = {100102, 100104, 100107, 100139, 100140, 100141};

QByteArray verb(VQNetWork::Method method)
{
    switch (method) {
    case VQNetWork::Method::Get: return "GET";
    case VQNetWork::Method::Post: return "POST";
    case VQNetWork::Method::Patch: return "PATCH";
    }
    return "GET";
}

QString headerText(const QMap<QString, QString> &headers)
{
    return LogRedaction::describe(headers);
}

// True for the errors the HTTP client derives from a reply's status line
// alone (4xx and 5xx): the exchange itself was whole.
bool isStatusError(QNetworkReply::NetworkError error, int status)
{
    const int code = int(error);
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error == QNetworkReply::ProxyAuthenticationRequiredError && status == 407);
}

QString timeoutText(int timeoutMs)
{
    return QStringLiteral("the request timed out after %1 s").arg(QString::number(timeoutMs / 1000.0));
}

} // namespace

VQNetWork &VQNetWork::shared()
{
    static VQNetWork *instance = onMainThread(new VQNetWork);
    return *instance;
}

VQNetWork::VQNetWork()
{
    m_nam = new QNetworkAccessManager(this);
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QMap<QString, QString> VQNetWork::header() const
{
    bool defaultsAdded;
    {
        QMutexLocker lock(&m_headerMutex);
        defaultsAdded = m_defaultsAdded;
    }
    if (!defaultsAdded) {
        // Made outside the lock: the device id may wait for the keyring.
        const QMap<QString, QString> defaults = defaultRequestHeaders();
        QMutexLocker lock(&m_headerMutex);
        if (!m_defaultsAdded) {
            for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
                if (!m_changedBeforeDefaults.contains(it.key()))
                    m_header.insert(it.key(), it.value());
            m_defaultsAdded = true;
        }
    }
    QMutexLocker lock(&m_headerMutex);
    return m_header;
}

void VQNetWork::setHeader(const QString &name, const QString &value)
{
    QMutexLocker lock(&m_headerMutex);
    if (!m_defaultsAdded)
        m_changedBeforeDefaults.insert(name);
    m_header.insert(name, value);
}

void VQNetWork::removeHeader(const QString &name)
{
    QMutexLocker lock(&m_headerMutex);
    if (!m_defaultsAdded)
        m_changedBeforeDefaults.insert(name);
    m_header.remove(name);
}

qint64 VQNetWork::timeOffset() const
{
    return m_timeOffset.load();
}

void VQNetWork::setTimeOffset(qint64 seconds)
{
    m_timeOffset.store(seconds);
}

void VQNetWork::setClockForTesting(std::function<qint64()> clock)
{
    QMutexLocker lock(&m_clockMutex);
    m_clock = std::move(clock);
}

int VQNetWork::dispatchedCount() const
{
    return m_dispatched.load();
}

int VQNetWork::callsInFlight() const
{
    return m_inFlight.load();
}

QVariantMap VQNetWork::prepareParameters(const QVariantMap &parameters, const Options &options)
{
    QVariantMap prepared;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            prepared.insert(it.key(), it.value().toString().trimmed().replace(QLatin1Char(' '), QLatin1Char('+')));
        else
            prepared.insert(it.key(), it.value());
    }
    setHeader(QStringLiteral("Userid"), QStringLiteral("0"));
    if (options.sendToken) {
        if (SessionDelegate *session = SessionDelegate::shared()) {
            const QString token = session->sessionToken();
            if (!token.isEmpty())
                prepared.insert(QStringLiteral("token"), token);
        }
    }
    qint64 now;
    {
        QMutexLocker lock(&m_clockMutex);
        now = m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
    }
    prepared.insert(QStringLiteral("ts"), QString::number(now + m_timeOffset.load()));
    prepared.remove(QStringLiteral("sign"));
    prepared.insert(QStringLiteral("sign"), requestSignature(prepared));
    return prepared;
}

QString VQNetWork::requestSignature(const QVariantMap &parameters) const
{
    const QString sign = FormEncoding::signature(parameters, DeploymentSettings::shared().string(SettingKey::SignSalt));
    printLine({QStringLiteral("md5"), sign});
    return sign;
}

QString VQNetWork::responseCacheKey(const QString &url, const std::optional<QVariantMap> &parameters, bool isBase)
{
    QString json;
    if (parameters) {
        const QJsonDocument doc = QJsonDocument::fromVariant(*parameters);
        if (doc.isNull())
            printLine({QStringLiteral("捕捉异常")});
        else
            json = QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
    }
    return url + json + (isBase ? QStringLiteral("base") : QStringLiteral("data"));
}

bool VQNetWork::cachedAnswer(const QString &url, const QVariantMap &parameters, nlohmann::json *model,
                             BaseResponse *envelope) const
{
    return ResponseCache::lookup(url, parameters, model, envelope);
}

void VQNetWork::dispatch(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs,
                         std::function<void(const RawReply &)> onReply)
{
    // The HTTP client lives on the main thread; callers may be anywhere.
    QMetaObject::invokeMethod(this, [=, this] { dispatchOnMain(method, url, parameters, timeoutMs, onReply); },
                              QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void VQNetWork::dispatchOnMain(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs,
                               std::function<void(const RawReply &)> onReply)
{
    auto refuse = [onReply, this](const QString &why) {
        RawReply reply;
        reply.transportFailed = true;
        reply.error = TransportError{-1, why};
        // Still asynchronous: a completion never runs inside sendRequest.
        QMetaObject::invokeMethod(this, [onReply, reply] { onReply(reply); }, Qt::QueuedConnection);
    };
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || target.host().isEmpty()) {
        refuse(QStringLiteral("invalid URL: %1").arg(url));
        return;
    }
    if (!isUsableServiceUrl(url)) {
        refuse(QStringLiteral("plain HTTP is not allowed by the deployment settings: %1").arg(url));
        return;
    }

    QNetworkRequest request;
    const QByteArray body = FormEncoding::encode(parameters);
    QUrl full = target;
    if (method == Method::Get && !body.isEmpty())
        full.setQuery(QString::fromLatin1(body), QUrl::StrictMode);
    request.setUrl(full);
    request.setTransferTimeout(timeoutMs);
    const QMap<QString, QString> headers = header();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        // An empty value is still sent: the service expects every default header.
        request.setRawHeader(it.key().toUtf8(), it.value().isEmpty() ? QByteArrayLiteral("") : it.value().toUtf8());

    QNetworkReply *reply;
    if (method == Method::Get) {
        reply = m_nam->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_nam->sendCustomRequest(request, verb(method), body);
    }
    ++m_dispatched;
    // A reply beyond the size limit is cut off as soon as it shows (its
    // announced length or what has arrived) and refused.
    auto oversize = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, oversize](qint64 received, qint64 total) {
        if (!*oversize && (received > ReplyLimits::kMaxReplyBytes || total > ReplyLimits::kMaxReplyBytes)) {
            *oversize = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, onReply, timeoutMs, oversize] {
        reply->deleteLater();
        RawReply raw;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        raw.httpStatus = status.isValid() ? status.toInt() : 0;
        const QNetworkReply::NetworkError error = reply->error();
        if (*oversize) {
            raw.transportFailed = true;
            raw.error = TransportError{-1, QStringLiteral("reply refused: larger than %1 bytes").arg(ReplyLimits::kMaxReplyBytes)};
            onReply(raw);
            return;
        }
        const QByteArray body = reply->readAll();
        // Whatever its status, a whole reply with a body is reply text (an
        // error status often carries the service's envelope). A broken,
        // cut-off or timed-out exchange, or an error status without a body,
        // is a transport failure.
        if (error == QNetworkReply::NoError || (status.isValid() && isStatusError(error, raw.httpStatus) && !body.isEmpty())) {
            raw.body = body;
        } else {
            raw.transportFailed = true;
            raw.error.code = int(error);
            raw.error.description = error == QNetworkReply::OperationCanceledError ? timeoutText(timeoutMs)
                                                                                    : reply->errorString();
        }
        onReply(raw);
    });
}

void VQNetWork::retryForDiagnostics(Method method, const QString &url, const QVariantMap &parameters, int timeoutMs)
{
    dispatch(method, url, parameters, timeoutMs, [](const RawReply &reply) {
        if (reply.transportFailed)
            printLine({QStringLiteral("string fail:") + reply.error.description});
        else
            printLine({QStringLiteral("string success:") + maskedReplyText(QString::fromUtf8(reply.body))});
    });
}

void VQNetWork::readWhereFit(const RawReply &reply, std::function<void()> work)
{
    if (reply.body.size() <= ReplyLimits::kInlineReplyBytes) {
        work();
        return;
    }
    QThreadPool::globalInstance()->start(std::move(work));
}

void VQNetWork::deliverOnMain(bool signOut, const QString &message, std::function<void()> deliver)
{
    auto run = [signOut, message, deliver = std::move(deliver)] {
        if (signOut) {
            if (SessionDelegate *session = SessionDelegate::shared())
                session->handleTokenInvalid(message);
        }
        deliver();
    };
    if (QThread::currentThread() == thread())
        run();
    else
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
}

VQNetWork::Stage VQNetWork::classify(const RawReply &reply, Method method, const QString &url,
                                     const QVariantMap &parameters, const Options &options)
{
    Stage stage;
    const bool maskCode = LogRedaction::isSignInCall(url);
    const QString params = LogRedaction::describe(parameters, maskCode);

    if (reply.transportFailed) {
        printLine({QStringLiteral("URL:"), url});
        printLine({QStringLiteral("header"), LogItem::raw(headerText(header()))});
        printLine({QStringLiteral("parameters:"), LogItem::raw(params)});
        printLine({QStringLiteral("response.description:"),
                   QStringLiteral("%1 %2 (HTTP %3)").arg(QString::fromLatin1(verb(method)), url).arg(reply.httpStatus)});
        printLine({QStringLiteral("fail"), reply.error.description});
        if (reply.error.description.startsWith(QLatin1String("reply refused:")))
            logInfo({QStringLiteral("reply refused:"), url, reply.error.description});
        // One more attempt, only to see whether it was a passing glitch. A
        // POST or PATCH is never repeated behind the caller's back, nor a
        // call the client refused itself.
        if (method == Method::Get && reply.error.code != -1)
            retryForDiagnostics(method, url, parameters, options.timeoutMs);
        stage.error = reply.error;
        return stage;
    }

    ReadReply read = readReply(reply.body, maskCode, QVCrypter::sharedCrypter());
    logInfo({QStringLiteral("URL:"), url});
    logInfo({QStringLiteral("header"), LogItem::raw(headerText(header()))});
    logInfo({QStringLiteral("parameters:"), LogItem::raw(params)});
    logInfo({QStringLiteral("response:"), read.maskedText});
    if (read.refusal) {
        // Too large or too deep to be read safely: refused before any parse.
        logInfo({QStringLiteral("reply refused:"), url, *read.refusal});
        stage.error = TransportError{-1, QStringLiteral("reply refused: ") + *read.refusal};
        return stage;
    }
    if (!read.envelope)
        return stage;
    const BaseResponse &envelope = *read.envelope;
    printLine({LogItem::raw(LogRedaction::redactEnvelopeText(toJsonString(envelope)))});
    stage.envelope = envelope;
    logInfo({QStringLiteral("RSA解密结果:") + (read.plain ? read.maskedPlain : QString())});

    for (const qint64 code : kTokenInvalidCodes) {
        if (envelope.code == code) {
            stage.signOut = options.handleTokenInvalid;
            return stage;
        }
    }
    if (envelope.code != kSuccessCode)
        return stage;
    if (!read.plain) {
        // A payload that does not decipher is a failure, never an empty success.
        logInfo({QStringLiteral("reply payload could not be deciphered:"), url});
        return stage;
    }
    if (read.payloadRefusal) {
        logInfo({QStringLiteral("reply refused:"), url, *read.payloadRefusal});
        return stage;
    }
    if (read.plain->isEmpty() || url == AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/member/PingLink")) {
        stage.kind = Stage::Kind::EmptyObject;
        return stage;
    }
    if (read.payload.is_discarded())
        return stage;
    stage.kind = Stage::Kind::Payload;
    stage.payload = std::move(read.payload);
    return stage;
}

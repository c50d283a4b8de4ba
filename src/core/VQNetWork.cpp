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
#include "ResponseCache.h"
#include "SessionDelegate.h"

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
    m_header = defaultRequestHeaders();
}

QMap<QString, QString> VQNetWork::header() const
{
    QMutexLocker lock(&m_headerMutex);
    return m_header;
}

void VQNetWork::setHeader(const QString &name, const QString &value)
{
    QMutexLocker lock(&m_headerMutex);
    m_header.insert(name, value);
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
    connect(reply, &QNetworkReply::finished, this, [reply, onReply, timeoutMs] {
        reply->deleteLater();
        RawReply raw;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        raw.httpStatus = status.isValid() ? status.toInt() : 0;
        const int code = int(reply->error());
        // An HTTP error status with a body is reply text; a broken or cut-off
        // exchange is a transport failure even when a status line arrived.
        const bool httpStatusError = status.isValid() && ((code >= 201 && code <= 299) || (code >= 401 && code <= 499));
        if (reply->error() == QNetworkReply::NoError || httpStatusError) {
            // A reply with an error status and a body is still reply text.
            raw.text = QString::fromUtf8(reply->readAll());
        } else {
            raw.transportFailed = true;
            raw.error.code = int(reply->error());
            raw.error.description = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("the request timed out after %1 s").arg(timeoutMs / 1000)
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
            printLine({QStringLiteral("string success:") + LogRedaction::redactJsonText(reply.text)});
    });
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
        // One more attempt, only to see whether it was a passing glitch. A
        // POST or PATCH is never repeated behind the caller's back.
        if (method == Method::Get && reply.error.code != -1)
            retryForDiagnostics(method, url, parameters, options.timeoutMs);
        stage.error = reply.error;
        return stage;
    }

    logInfo({QStringLiteral("URL:"), url});
    logInfo({QStringLiteral("header"), LogItem::raw(headerText(header()))});
    logInfo({QStringLiteral("parameters:"), LogItem::raw(params)});
    logInfo({QStringLiteral("response:"), LogRedaction::redactJsonText(reply.text, maskCode)});

    const std::string text = reply.text.toStdString();
    const auto json = nlohmann::json::parse(text, nullptr, false);
    auto envelope = json.is_discarded() ? std::nullopt : mapObject<BaseResponse>(json);
    if (!envelope)
        return stage;
    printLine({LogItem::raw(toJsonString(*envelope))});
    stage.envelope = envelope;

    std::optional<QString> plain = envelope->data.isEmpty() ? std::optional<QString>(QString())
                                                            : QVCrypter::sharedCrypter().decryptPayload(envelope->data);
    logInfo({QStringLiteral("RSA解密结果:") + (plain ? LogRedaction::redactJsonText(*plain, maskCode) : QString())});

    for (const qint64 code : kTokenInvalidCodes) {
        if (envelope->code == code) {
            if (options.handleTokenInvalid) {
                if (SessionDelegate *session = SessionDelegate::shared())
                    session->handleTokenInvalid(envelope->msg);
            }
            return stage;
        }
    }
    if (envelope->code != kSuccessCode)
        return stage;
    if (!plain) {
        // A payload that does not decipher is a failure, never an empty success.
        logInfo({QStringLiteral("reply payload could not be deciphered:"), url});
        return stage;
    }
    if (plain->isEmpty() || url == AppConfig::URLConfigClass::shared().apiBaseURL() + QStringLiteral("mac/member/PingLink")) {
        stage.kind = Stage::Kind::EmptyObject;
        return stage;
    }
    const auto payload = nlohmann::json::parse(plain->toStdString(), nullptr, false);
    if (payload.is_discarded())
        return stage;
    stage.kind = Stage::Kind::Payload;
    stage.payload = payload;
    return stage;
}

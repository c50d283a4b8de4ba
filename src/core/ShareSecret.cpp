#include "ShareSecret.h"

#include "Keychain.h"
#include "LogManager.h"

namespace {

constexpr char kPrefix[] = "velto-keychain:1:";
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

void logFailure(int code, const char *call)
{
    logInfoLine(QStringLiteral("Error %1 saving password (%2)").arg(code).arg(QLatin1String(call)));
}

} // namespace

QByteArray ShareSecret::persistentReference(const QString &service, const QString &account)
{
    return QByteArray(kPrefix) + service.toUtf8().toBase64(kBase64) + ':' + account.toUtf8().toBase64(kBase64);
}

std::optional<std::pair<QString, QString>> ShareSecret::itemForPersistentReference(const QByteArray &reference)
{
    if (!reference.startsWith(kPrefix))
        return std::nullopt;
    const QList<QByteArray> parts = reference.mid(qsizetype(sizeof kPrefix - 1)).split(':');
    if (parts.size() != 2)
        return std::nullopt;
    const auto service = QByteArray::fromBase64Encoding(parts[0], kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    const auto account = QByteArray::fromBase64Encoding(parts[1], kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!service || !account)
        return std::nullopt;
    return std::make_pair(QString::fromUtf8(service.decoded), QString::fromUtf8(account.decoded));
}

std::optional<QByteArray> ShareSecret::persistentReferenceForSavedPassword(const QString &password, const QString &service,
                                                                            const QString &account)
{
    const QByteArray wanted = password.toUtf8();
    const auto found = Keychain::read(service, account);
    switch (found.status) {
    case KeychainBackend::Status::NotFound: {
        const auto added = Keychain::write(service, account, wanted);
        if (!added.ok()) {
            logFailure(added.code, "SecItemAdd");
            return std::nullopt;
        }
        return persistentReference(service, account);
    }
    case KeychainBackend::Status::Error:
        logFailure(found.code, "SecItemCopyMatching");
        return std::nullopt;
    case KeychainBackend::Status::Ok:
        break;
    }
    if (found.data == wanted)
        return persistentReference(service, account);
    const auto updated = Keychain::write(service, account, wanted);
    if (!updated.ok()) {
        logFailure(updated.code, "SecItemUpdate");
        return std::nullopt;
    }
    return persistentReference(service, account);
}

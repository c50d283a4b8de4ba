#include "LogRedaction.h"

#include "FormEncoding.h"

namespace LogRedaction {

bool isSecretName(const QString &name, bool maskCode)
{
    static const char *const kParts[] = {"token", "pass", "pwd", "secret", "authorization", "private", "key", "username", "account"};
    const QString lower = name.toLower();
    for (const char *part : kParts)
        if (lower.contains(QLatin1String(part)))
            return true;
    return maskCode && (lower == QLatin1String("code") || lower == QLatin1String("captcha"));
}

QString describe(const QVariantMap &parameters, bool maskCode)
{
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        out += it.key() + QStringLiteral(": ");
        out += isSecretName(it.key(), maskCode) ? kMask : FormEncoding::valueText(it.value());
    }
    return out + QLatin1Char('}');
}

QString describe(const QMap<QString, QString> &headers)
{
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        out += it.key() + QStringLiteral(": ") + (isSecretName(it.key()) ? kMask : it.value());
    }
    return out + QLatin1Char('}');
}

void redactJson(nlohmann::json &value, bool maskCode)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretName(QString::fromStdString(it.key()), maskCode) && !it->is_object() && !it->is_array())
                *it = kMask.toStdString();
            else
                redactJson(*it, maskCode);
        }
    } else if (value.is_array()) {
        for (auto &item : value)
            redactJson(item, maskCode);
    }
}

QString redactJsonText(const QString &text, bool maskCode)
{
    auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded() || (!parsed.is_object() && !parsed.is_array()))
        return text;
    redactJson(parsed, maskCode);
    return QString::fromStdString(parsed.dump());
}

bool isSignInCall(const QString &url)
{
    return url.contains(QLatin1String("mac/member/login")) || url.contains(QLatin1String("mac/member/send_code"))
        || url.contains(QLatin1String("mac/User/ResetPassword"));
}

} // namespace LogRedaction

#include "SpotLightManager.h"

#include "CryptStore.h"
#include "Store.h"

SpotLightManager &SpotLightManager::shared()
{
    static SpotLightManager *manager = new SpotLightManager(&Store::shared().cryptStore());
    return *manager;
}

SpotLightManager::SpotLightManager(CryptStore *store) : m_store(store)
{
    needShow = m_store->boolValue(key, true);
}

void SpotLightManager::save()
{
    m_store->setBool(needShow, key);
}

namespace {

// Percent-decoding that refuses a malformed escape.
bool percentDecode(const QByteArray &text, QByteArray &out)
{
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int hi = QByteArray("0123456789abcdef").indexOf(char(std::tolower(text[i + 1])));
        const int lo = QByteArray("0123456789abcdef").indexOf(char(std::tolower(text[i + 2])));
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

} // namespace

QHash<QString, QString> queryParameters(const QUrl &url)
{
    return url.hasQuery() ? queryParameters(url.toString(QUrl::FullyEncoded)) : QHash<QString, QString>();
}

QHash<QString, QString> queryParameters(const QString &address)
{
    QHash<QString, QString> result;
    const qsizetype mark = address.indexOf(QLatin1Char('?'));
    if (mark < 0)
        return result;
    const qsizetype fragment = address.indexOf(QLatin1Char('#'), mark);
    const QByteArray query = address.mid(mark + 1, fragment < 0 ? -1 : fragment - mark - 1).toUtf8();
    for (const QByteArray &part : query.split('&')) {
        const QList<QByteArray> pieces = part.split('=');
        if (pieces.size() != 2)
            continue;
        QByteArray plus = pieces[1];
        plus.replace('+', ' ');
        QByteArray decoded;
        const QString value = percentDecode(plus, decoded) ? QString::fromUtf8(decoded) : QString::fromUtf8(pieces[1]);
        result.insert(QString::fromUtf8(pieces[0]), value);
    }
    return result;
}

// The tunnel-core module: the tunnel core's host API behind TunnelCore.

#include <QObject>

#include "HostApi.h"
#include "TunnelCore.h"

namespace {

// A text of the host API as a QString; the text is released.
QString taken(char *text)
{
    QString out = QString::fromUtf8(text);
    FreeText(text);
    return out;
}

} // namespace

class TunnelCoreModule : public QObject, public TunnelCore
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoTunnelCore_iid)
    Q_INTERFACES(TunnelCore)

public:
    QString newKeyPair() override { return taken(::GetPriAndPubKey()); }

    QString domain(const std::optional<QString> &name, const std::optional<QString> &key, int resolverChoice) override
    {
        const QByteArray nameBytes = name.value_or(QString()).toUtf8();
        const QByteArray keyBytes = key.value_or(QString()).toUtf8();
        return taken(::GetDomain(name ? nameBytes.constData() : nullptr, key ? keyBytes.constData() : nullptr,
                                 resolverChoice));
    }

    void setDomainKey(const QByteArray &key) override { ::SetDomainKey(key.constData()); }
};

#include "TunnelCoreModule.moc"

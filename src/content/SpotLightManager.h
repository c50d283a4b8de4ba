#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

class CryptStore;

// Whether the main window's spotlight picture is still to be shown, stored as
// "true" or "false" under "SpotLightKey" (true when nothing is stored).
// Main thread; one shared instance that lives until the program ends.
class SpotLightManager
{
public:
    static SpotLightManager &shared();
    explicit SpotLightManager(CryptStore *store);

    const QString key = QStringLiteral("SpotLightKey");
    bool needShow = true;
    // Stores needShow under key.
    void save();

private:
    CryptStore *m_store;
};

// The query of an address as a dictionary: the parts between "&" that hold
// exactly one "=", the key as it stands, the value with "+" read as a space
// and then percent-decoded (a malformed escape keeps the value as it stood);
// a later key replaces an earlier one.
QHash<QString, QString> queryParameters(const QUrl &url);
// The same for an address as text, its query taken as it stands.
QHash<QString, QString> queryParameters(const QString &address);

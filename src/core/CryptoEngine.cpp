#include "CryptoEngine.h"

#include "ModuleLoader.h"

CryptoEngine *cryptoEngine(QString *error)
{
    QString why;
    CryptoEngine *engine = ModuleLoader::load<CryptoEngine>(QStringLiteral("velto_crypto"), &why);
    if (!engine && error)
        *error = QStringLiteral("the crypto module did not load: ") + why;
    return engine;
}

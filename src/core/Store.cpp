#include "Store.h"

#include "DefaultCrypt.h"

Store &Store::shared()
{
    static Store instance;
    return instance;
}

QStringList Store::defaultSecretKeys()
{
    return {QStringLiteral("LoginModel"), QStringLiteral("userInfo"), QStringLiteral("myKeyModel_key")};
}

Store::Store()
    : m_cryptStore(std::make_unique<CryptStore>(std::make_shared<DefaultCrypt>(), QStringLiteral("Aes_Store_VELTO1"), true))
{
    for (const QString &key : defaultSecretKeys())
        m_cryptStore->declareSecretKey(key);
}

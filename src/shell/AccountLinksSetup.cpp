#include "AccountLinksSetup.h"

#include "AccountLinks.h"
#include "MultiLanguageManager.h"
#include "ZKAboutVC.h"

void registerAccountLinks()
{
    AccountLinks::setFactory(AccountLinks::Page::About, []() -> BaseVC * { return new ZKAboutVC; });
    // The language switch re-translates every page in place (the client's
    // language change), so nothing is built twice.
    AccountLinks::setLanguageHooks([] { return rawValue(MultiLanguageManager::shared().currentLanguage()); },
                                   [](const QString &code) {
                                       MultiLanguageManager::shared().setLanguage(
                                           interfaceLanguageFromRaw(code).value_or(InterfaceLanguage::none));
                                   });
}

/*
 * Asks ModuleLoader for the kModule plugin's factory and passes its error on.
 */
#include "WebEngineLoader.h"

#include "ModuleLoader.h"
#include "WebEngine.h"

namespace WebEngineLoader {

WebEngineFactory *factory(QString *error)
{
    return ModuleLoader::load<WebEngineFactory>(QString::fromLatin1(kModule), error);
}

} // namespace WebEngineLoader

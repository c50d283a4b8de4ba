#pragma once

#include <QString>

class WebEngineFactory;

// The web engine module (velto_web), loaded through ModuleLoader the first
// time a web page asks for it and kept for the life of the process. Main
// thread.
namespace WebEngineLoader {

// The module's name for ModuleLoader.
inline constexpr char kModule[] = "velto_web";

// The engine, or null (with *error saying why) when the module does not load.
// A failure is remembered: the module is not looked for again.
WebEngineFactory *factory(QString *error = nullptr);

} // namespace WebEngineLoader

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Finds and loads the client's feature modules: plugins that carry a feature's
// third-party libraries (the web engine, the tunnel core, the QR encoder and
// reader, the PAC server, the zip codec), so the program itself loads none of
// them before main(). A module is loaded the first time its feature is used,
// on whichever thread uses it, and stays loaded for the life of the process.
// Looked for, in this order: in the installed layout beside the program
// (<prefix>/bin/<program> -> <prefix>/lib/velto/lib<name>.so), then, for a
// program inside this build's folder only, where this build put it.
// Thread-safe.
namespace ModuleLoader {

// The module's root object when the module named name (e.g. "velto_web")
// loads and its interface is iid; else null, with *error saying why. A
// failure is remembered: the module is not looked for again. The root object
// lives on the main thread whichever thread loaded it.
QObject *instance(const QString &name, const char *iid, QString *error = nullptr);

// The module's interface (declared with Q_DECLARE_INTERFACE), or null.
template <class Interface>
Interface *load(const QString &name, QString *error = nullptr)
{
    return qobject_cast<Interface *>(instance(name, qobject_interface_iid<Interface *>(), error));
}

// Whether the module named name is loaded (its libraries are mapped).
bool isLoaded(const QString &name);

// The places looked at for the module named name by a program in programDir,
// first one first.
QStringList candidates(const QString &programDir, const QString &name);

} // namespace ModuleLoader

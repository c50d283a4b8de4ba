#pragma once

#include <QString>
#include <QVariantMap>

#include "UAModel.h"

// Facts about the application and the machine sent to the service.
class AppInfo
{
public:
    // The application's info dictionary ("CFBundleShortVersionString",
    // "CFBundleVersion"); the program may set it once at start-up, before the
    // first request. Without a text value there, the build's own version and
    // build number are reported.
    static void setInfoDictionary(const QVariantMap &info);

    static QString shortVersion();
    static QString buildVersion();

    // The machine's model name (/sys/class/dmi/id/product_name, its final
    // line feed dropped); "" when it cannot be read or is not UTF-8. Kept
    // whole otherwise, NUL characters included.
    static QString machineModel();
    static QString machineModel(const QString &path);
    // Where machineModel() reads the model name (tests point it elsewhere).
    static void setMachineModelPath(const QString &path);
    // The operating system's version as major.minor.patch (kernel release).
    static QString systemVersion();
    // The user's full name (first field of the account's GECOS entry).
    static QString userFullName();
    // The text of the reachability monitor's current connection kind; ""
    // without a monitor.
    static QString connectionDescription();

    // A new device record from the facts above.
    static UAModel uaModel();
    // base64 of "MacOS;<os>;<os>;<build>;<connection>;<model>;Apple;<user>;0";
    // ";" and NUL are removed from the fields.
    static QString agentHeader();
    // The agent text before base64, from explicit facts (for tests).
    static QString agentText(const QString &systemVersion, const QString &buildVersion, const QString &connection,
                             const QString &machineModel, const QString &userFullName);
};

#pragma once

#include <QMap>
#include <QString>

// The header fields every call carries from the start: the device, the
// application and the distribution channel, and a few fixed values.
QMap<QString, QString> defaultRequestHeaders();

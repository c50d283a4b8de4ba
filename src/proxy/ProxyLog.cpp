/*
 * Defines the logging category object behind the declaration in the header.
 */
#include "ProxyLog.h"

Q_LOGGING_CATEGORY(lcProxy, "velto.proxy")

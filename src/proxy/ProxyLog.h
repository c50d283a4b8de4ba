#pragma once

#include <QLoggingCategory>

// The proxy client's log category (fixed English texts, never a password).
Q_DECLARE_LOGGING_CATEGORY(lcProxy)

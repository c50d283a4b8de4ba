#pragma once

#include <QString>

// The purchase pages' texts in traditional Chinese and English, looked up by
// the interface translator after its own table. Null when the text is not one of them.
const char *purchaseTextIn(bool english, const QString &source);

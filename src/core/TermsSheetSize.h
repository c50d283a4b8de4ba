#pragma once

#include <QSizeF>

// The size of the terms-of-service sheet: termsSheetWidth x termsSheetHeight.
QSizeF termsSheetSize();

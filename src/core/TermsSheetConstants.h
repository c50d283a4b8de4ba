#pragma once

// Size of the terms-of-service sheet, in logical pixels.
inline const double termsSheetWidth = 600.0;
inline const double termsSheetHeight = 450.0;

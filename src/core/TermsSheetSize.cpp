#include "TermsSheetSize.h"

#include "TermsSheetConstants.h"

QSizeF termsSheetSize()
{
    static const QSizeF size(termsSheetWidth, termsSheetHeight);
    return size;
}

#pragma once

#include <QString>

class QLineEdit;
class QValidator;

// What the account fields of the sign-in pages take.
//
// A phone number is digits only, and no longer than the numbering plan
// allows: 11 digits for mainland China (area code 86); elsewhere what the
// international maximum of 15 digits (ITU-T E.164, country code included)
// leaves after the area code. An e-mail address is at most 254 characters
// (the longest address a mail path carries).
namespace AccountInput {

inline constexpr int kMainlandDigits = 11;
inline constexpr int kE164Digits = 15;
inline constexpr int kMaxEmailLength = 254;

// The longest national number for an area code ("86", "1", "852"...).
int phoneDigitLimit(const QString &areaCode);
// The pattern of the account field: a phone number for the area code.
QString phonePattern(const QString &areaCode);
// A field that takes a phone number (all digits, up to 15) or an e-mail
// address (any text with a non-digit, up to 254 characters).
QString phoneOrEmailPattern();
QString emailPattern();

// Puts the pattern on the field (replacing its validator) and cuts a text
// that the new pattern no longer takes to what it does.
void restrict(QLineEdit *field, const QString &pattern);

} // namespace AccountInput

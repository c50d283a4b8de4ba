/*
 * Parses an address text to a host-order number, on which the gateway and mask checks then work
 * bit by bit; ports and interface names are checked as plain text.
 */
#include "AddressText.h"

#include <QRegularExpression>

#include <arpa/inet.h>

std::optional<quint32> AddressText::parseIPv4(const QString &text)
{
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    // toLatin1 replaces characters it cannot represent, so a changed round trip reveals them.
    const QByteArray bytes = text.toLatin1();
    if (QString::fromLatin1(bytes) != text)
        return std::nullopt;
    in_addr addr{};
    if (inet_pton(AF_INET, bytes.constData(), &addr) != 1)
        return std::nullopt;
    return ntohl(addr.s_addr);
}

bool AddressText::isIPv4(const QString &text)
{
    return parseIPv4(text).has_value();
}

bool AddressText::isGatewayAddress(const QString &text)
{
    const auto a = parseIPv4(text);
    if (!a)
        return false;
    if (*a == 0 || *a == 0xFFFFFFFFu)
        return false;
    if ((*a >> 24) == 127)
        return false;
    if ((*a >> 28) == 0xE)
        return false;
    return true;
}

std::optional<int> AddressText::maskPrefix(const QString &text)
{
    const auto m = parseIPv4(text);
    if (!m)
        return std::nullopt;
    const quint32 inverted = ~*m;
    // Contiguous ones: the inverted mask is of the form 0...01...1.
    if ((inverted & (inverted + 1)) != 0)
        return std::nullopt;
    int prefix = 0;
    for (quint32 v = *m; v & 0x80000000u; v <<= 1)
        ++prefix;
    return prefix;
}

bool AddressText::isPort(const QString &text)
{
    // Five digits cannot overflow toInt; leading zeros pass, so 00080 counts as 80.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int v = text.toInt();
    return v >= 1 && v <= 65535;
}

bool AddressText::isInterfaceName(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_.-]{0,14}$"));
    return pattern.match(text).hasMatch();
}

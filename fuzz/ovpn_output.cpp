// The tunnel runner's output reader: any bytes, read in both output forms,
// whole and line by line, must end in values that are usable as they stand
// (an interface name, next-hop addresses) or in nothing.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "AddressText.h"
#include "OvpnOutputParser.h"

namespace {

void check(const OvpnOutputParser::Found &found)
{
    if (!found.tunName.isEmpty() && !AddressText::isInterfaceName(found.tunName))
        __builtin_trap();
    if (!found.tunAddress.isEmpty() && !AddressText::isGatewayAddress(found.tunAddress))
        __builtin_trap();
    if (!found.gateway.isEmpty() && !AddressText::isGatewayAddress(found.gateway))
        __builtin_trap();
    if (found.complete() && (found.tunName.isEmpty() || found.tunAddress.isEmpty() || found.gateway.isEmpty()))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (OvpnOutputParser::Form form : {OvpnOutputParser::Form::Linux, OvpnOutputParser::Form::Mac}) {
        OvpnOutputParser whole(QStringLiteral("198.51.100.10"), form);
        whole.setLogging(false);
        whole.parseText(text);
        check(whole.found());

        // Line by line, as the controller's watcher reads arriving output.
        OvpnOutputParser lines(QStringLiteral("198.51.100.10"), form);
        lines.setLogging(false);
        for (const QString &line : text.split(QLatin1Char('\n')))
            lines.parseLine(line);
        check(lines.found());
    }
    (void)OvpnOutputParser::addressPair(text);
    (void)OvpnOutputParser::reportsAuthFailure(text);
    return 0;
}

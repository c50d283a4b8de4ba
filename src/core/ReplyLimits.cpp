/*
 * Checks a reply text against a size limit and a nesting limit. refusal() tests the size first,
 * which bounds the scan in withinDepth(), and returns the reason or nothing.
 */
#include "ReplyLimits.h"

namespace ReplyLimits {

bool withinDepth(QByteArrayView text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside strings do not count, and an escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With a limit of 2, "[[1]]" passes and "[[[" fails at its third bracket.
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::optional<QString> refusal(QByteArrayView text)
{
    if (text.size() > kMaxReplyBytes)
        return QStringLiteral("larger than %1 bytes").arg(kMaxReplyBytes);
    if (!withinDepth(text))
        return QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth);
    return std::nullopt;
}

} // namespace ReplyLimits

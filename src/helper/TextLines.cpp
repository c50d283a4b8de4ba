#include "TextLines.h"

namespace zkhelper {

bool TextLines::isValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned int cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

namespace {

// Length of the newline character that starts at the front of text, or 0.
std::size_t newlineAtFront(std::string_view t)
{
    if (t.empty())
        return 0;
    const auto c = static_cast<unsigned char>(t[0]);
    if (c >= 0x0A && c <= 0x0D)
        return 1;
    if (t.size() >= 2 && c == 0xC2 && static_cast<unsigned char>(t[1]) == 0x85)
        return 2;
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80
        && (static_cast<unsigned char>(t[2]) == 0xA8 || static_cast<unsigned char>(t[2]) == 0xA9))
        return 3;
    return 0;
}

// Length of the newline character that ends text, or 0.
std::size_t newlineAtBack(std::string_view t)
{
    if (t.empty())
        return 0;
    const auto c = static_cast<unsigned char>(t.back());
    if (c >= 0x0A && c <= 0x0D)
        return 1;
    if (t.size() >= 2 && c == 0x85 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2)
        return 2;
    if (t.size() >= 3 && (c == 0xA8 || c == 0xA9) && static_cast<unsigned char>(t[t.size() - 2]) == 0x80
        && static_cast<unsigned char>(t[t.size() - 3]) == 0xE2)
        return 3;
    return 0;
}

} // namespace

std::string_view TextLines::trimNewlines(std::string_view text)
{
    while (std::size_t k = newlineAtFront(text))
        text.remove_prefix(k);
    while (std::size_t k = newlineAtBack(text))
        text.remove_suffix(k);
    return text;
}

std::vector<std::string> TextLines::split(std::string_view bytes)
{
    std::vector<std::string> lines;
    if (!isValidUtf8(bytes))
        return lines;
    std::string_view text = trimNewlines(bytes);
    for (;;) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return lines;
}

} // namespace zkhelper

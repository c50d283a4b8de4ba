#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkhelper {

// The helper's rules for turning a child's output bytes into lines.
class TextLines
{
public:
    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isValidUtf8(std::string_view bytes);

    // Removes the Unicode line and paragraph breaks (U+000A..U+000D, U+0085,
    // U+2028, U+2029) at both ends. Expects valid UTF-8.
    static std::string_view trimNewlines(std::string_view text);

    // Output lines of a child: for valid UTF-8, the text trimmed of newline
    // characters at both ends and split at every "\n" (inner empty lines stay;
    // an empty text gives one empty line); for anything else, no lines.
    static std::vector<std::string> split(std::string_view bytes);
};

} // namespace zkhelper

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Bounds on what the client accepts from the service. Every reply text, and
// the deciphered payload inside it, is checked against them before anything
// parses or walks it (the log masking included), so a hostile or broken reply
// ends as a failure instead of exhausting the stack, memory or the main thread.
namespace ReplyLimits {

// Largest reply body read from the service. The biggest real replies (the
// game file list) stay far below it.
inline constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;
// Deepest nesting of JSON arrays and objects; real replies use fewer than ten.
inline constexpr int kMaxDepth = 64;
// Replies larger than this are read, deciphered and masked off the main thread.
inline constexpr qint64 kInlineReplyBytes = 64 * 1024;

// True when no JSON array or object in text is nested deeper than maxDepth
// (brackets inside strings do not count). One pass, no recursion; text that
// is not JSON is judged by its brackets alone.
bool withinDepth(QByteArrayView text, int maxDepth = kMaxDepth);

// Why text must not be parsed ("larger than ..." or "nested deeper than ..."),
// or nothing when it is within the limits.
std::optional<QString> refusal(QByteArrayView text);

} // namespace ReplyLimits

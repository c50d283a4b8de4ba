#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// Reading "ss://" and "ssr://" links and the small text helpers around them.
//
//   ss://YWVzLTEyOC1jZmI6cHdAMTAuMC4wLjE6ODM4OA   (base64 of method:pw@host:port)
//   ss://aes-128-cfb:pw@10.0.0.1:8388             (plain form)
//   ssr://<url-safe base64 of host:port:proto:method:obfs:b64pw/?obfsparam=..&remarks=..>
//
// Links are read from the raw text, never from QUrl's host (which lower-cases).

// The profile dictionary of one link; nothing for another scheme or a link
// that cannot be read. An "ssr://" link that decodes to nothing also posts
// the invalid-QR notice.
std::optional<QVariantMap> ParseProxyURL(const QString &link);
inline std::optional<QVariantMap> ParseProxyURL(const QUrl &url) { return ParseProxyURL(url.toString(QUrl::FullyEncoded)); }
// The inverse of EncodeURLSafeBase64: "" for text that is not base64,
// nothing when the bytes are not UTF-8.
std::optional<QString> DecodeURLSafeBase64(const QString &text);
// The links of a text that begins with "ss://" or "ssr://"; an empty list
// for any other text.
QStringList SplitProxyURLs(const QString &text);
// Every match of the pattern, in the order found, each removed before the
// next search (so the texts on both sides of it join and are searched
// together): "MAMAX=1X=2" with "MAX=[0-9]+" gives "MAX=1", "MAX=2". One
// pass over the text for patterns of a bounded length and for those that
// end in one repeated atom ("ssr://([A-Za-z0-9_-]+)"); any other pattern
// is searched again from the start after each match. A text that is not
// valid UTF-16 has no match.
QStringList RegexMatches(const QString &text, const QString &pattern);
// The matches as the definition reads: search the whole working copy, take
// the first match, cut it out, search again. Quadratic; RegexMatches' answer
// for patterns it cannot follow in one pass, and its yardstick in the tests.
QStringList RegexMatchesOneByOne(const QRegularExpression &re, const QString &text);
// SHA-1 of the bytes as 40 lower-case hex digits.
QString DataSHA1Hex(const QByteArray &bytes);

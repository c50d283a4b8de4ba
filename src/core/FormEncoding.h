#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// URL-form encoding shared by the request pipeline, its signature and the
// service side. Letters, digits and "-._~/?" stay as they are; every other
// byte of the UTF-8 text is written as "%" and two upper-case hex digits.
namespace FormEncoding {

QString escape(const QString &text);
// Inverse of escape(); "+" is read as itself (the pipeline never sends a
// space), malformed escapes are kept literally.
QString unescape(const QByteArray &text);

// The standard text of a parameter value: text unchanged, a whole number in
// decimal, a Boolean as 1 or 0.
QString valueText(const QVariant &value);

// "k=v&k=v" in key order, both sides escaped.
QByteArray encode(const QVariantMap &parameters);
// Parses "k=v&k=v" (query string or form body). Later duplicates win.
QVariantMap decode(const QByteArray &body);

// MD5 over the lower-cased signing text ("key=value" pairs of the escaped
// parameters sorted by escaped key, joined by "&") with the salt appended in
// its own case: 32 lower-case hex digits.
QString signingText(const QVariantMap &parameters);
QString signature(const QVariantMap &parameters, const QString &salt);

} // namespace FormEncoding

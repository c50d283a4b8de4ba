#pragma once

#include <QString>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>

// Path helpers for the user's cache folder.
class FileHelper
{
public:
    // The user's cache folder with the suffix appended directly (callers start
    // their suffix with "/"); the empty text when the platform reports none.
    static QString cachesPath(const QString &suffix);
    // cachesPath("/qv"): the log folder, computed once.
    static QString logDirectory();
};

// One item of a log line, written in its debugging form: text between double
// quotes, numbers in decimal, booleans as true/false.
class LogItem
{
public:
    LogItem(const QString &s) : m_text(quote(s)) {}
    LogItem(const char *s) : m_text(quote(QString::fromUtf8(s))) {}
    LogItem(const std::string &s) : m_text(quote(QString::fromStdString(s))) {}
    LogItem(const QByteArray &s) : m_text(quote(QString::fromUtf8(s))) {}
    LogItem(bool b) : m_text(b ? QStringLiteral("true") : QStringLiteral("false")) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    LogItem(T v) : m_text(QString::number(v)) {}
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    LogItem(T v) : m_text(QString::number(double(v), 'g', 15)) {}

    // Text written as it stands (already in its debugging form).
    static LogItem raw(const QString &s)
    {
        LogItem item(0);
        item.m_text = s;
        return item;
    }

    const QString &text() const { return m_text; }

private:
    static QString quote(const QString &s);
    QString m_text;
};

// Attaches the system-log sink and the daily rolling file sink (365 files in
// FileHelper::logDirectory()) once per process. Until it exists, log calls
// reach no sink.
class LogManager
{
public:
    static LogManager &shared();
    // The file the current records go to (empty before set-up).
    QString currentLogFile() const;
    // Writes pending records to the files.
    void flush();

private:
    LogManager();
};

// "[" + items in debugging form joined by ", " + "]".
QString logListForm(std::initializer_list<LogItem> items);
// Writes the list form of the items and a line feed to standard output.
void printLine(std::initializer_list<LogItem> items);

// One plain line straight to the system log (and standard error), without the
// "I:" prefix and without reaching the log files. The line is never read as a
// format. Tests may capture these lines with setSystemLogHook.
void systemLog(const QString &line);
void setSystemLogHook(std::function<void(const QString &)> hook);

// The one diagnostic log call: prefix + "[" + items joined by ", " + "]".
void logInfo(std::initializer_list<LogItem> items, const QString &prefix = QStringLiteral("I:"));
// Same, for a line built by the caller.
void logInfoLine(const QString &line);

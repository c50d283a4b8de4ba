#include "LogManager.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>

namespace {

constexpr char kLoggerName[] = "velto";
// Every record carries the wrapper's own location, whoever called it.
const spdlog::source_loc kWrapperLocation{"LogManager.cpp", 13, "logInfo(_:prefix:)"};

std::atomic<spdlog::logger *> g_logger{nullptr};
std::mutex g_fileMutex;
QString g_currentFile;

} // namespace

QString FileHelper::cachesPath(const QString &suffix)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty())
        return QString();
    return base + suffix;
}

QString FileHelper::logDirectory()
{
    static const QString dir = cachesPath(QStringLiteral("/qv"));
    return dir;
}

QString LogItem::quote(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

LogManager &LogManager::shared()
{
    static LogManager instance;
    return instance;
}

LogManager::LogManager()
{
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::syslog_sink_mt>("velto", LOG_PID, LOG_USER, false));

    const QString dir = FileHelper::logDirectory();
    if (!dir.isEmpty() && QDir().mkpath(dir)) {
        // The log may name accounts and addresses: keep it private to the user.
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        spdlog::file_event_handlers handlers;
        handlers.after_open = [](const spdlog::filename_t &name, std::FILE *f) {
            ::fchmod(::fileno(f), 0600);
            std::lock_guard<std::mutex> lock(g_fileMutex);
            g_currentFile = QString::fromStdString(name);
        };
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::daily_file_sink_mt>(
                (dir + QStringLiteral("/velto.log")).toStdString(), 0, 0, false, 365, handlers));
        } catch (const spdlog::spdlog_ex &) {
            // An unwritable folder leaves the system log as the only sink.
        }
    }
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%s:%#] %! %v");
    logger->set_level(spdlog::level::info);
    // Every line goes to the file at once: a user reading the log right after
    // a failure must find it there, not in a buffer.
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    g_logger.store(logger.get());
}

QString LogManager::currentLogFile() const
{
    std::lock_guard<std::mutex> lock(g_fileMutex);
    return g_currentFile;
}

void LogManager::flush()
{
    if (auto *logger = g_logger.load())
        logger->flush();
}

void logInfoLine(const QString &line)
{
    spdlog::logger *logger = g_logger.load();
    if (!logger || !logger->should_log(spdlog::level::info))
        return;
    logger->log(kWrapperLocation, spdlog::level::info, "{}", line.toStdString());
}

QString logListForm(std::initializer_list<LogItem> items)
{
    QString line = QStringLiteral("[");
    bool first = true;
    for (const LogItem &item : items) {
        if (!first)
            line += QStringLiteral(", ");
        line += item.text();
        first = false;
    }
    line += QLatin1Char(']');
    return line;
}

void printLine(std::initializer_list<LogItem> items)
{
    const QByteArray line = logListForm(items).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void logInfo(std::initializer_list<LogItem> items, const QString &prefix)
{
    spdlog::logger *logger = g_logger.load();
    if (!logger || !logger->should_log(spdlog::level::info))
        return;
    const QString line = prefix + logListForm(items);
    logger->log(kWrapperLocation, spdlog::level::info, "{}", line.toStdString());
}

namespace {
std::mutex g_hookMutex;
std::function<void(const QString &)> g_systemLogHook;
} // namespace

void setSystemLogHook(std::function<void(const QString &)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_systemLogHook = std::move(hook);
}

void systemLog(const QString &line)
{
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        if (g_systemLogHook) {
            g_systemLogHook(line);
            return;
        }
    }
    const QByteArray bytes = line.toUtf8();
    ::syslog(LOG_INFO, "%s", bytes.constData());
    std::fprintf(stderr, "%s\n", bytes.constData());
}

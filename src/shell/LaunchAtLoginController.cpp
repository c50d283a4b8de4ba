#include "LaunchAtLoginController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSaveFile>
#include <QStandardPaths>

#include "LogManager.h"

namespace {

// Characters that make an Exec argument need quotes.
bool needsQuotes(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : arg)
        if (reserved.contains(c))
            return true;
    return arg.isEmpty();
}

// The general escapes of a string value (\s \n \t \r \\) undone.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += QLatin1Char('\\'); out += n; break;
        }
    }
    return out;
}

QString resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

struct EntryFacts
{
    bool isEntry = false;
    QString exec;
    bool hidden = false;
};

// The keys of the [Desktop Entry] group that matter here.
EntryFacts readEntry(const QString &path)
{
    EntryFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return facts;
    bool inGroup = false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            facts.isEntry = facts.isEntry || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Exec"))
            facts.exec = value;
        else if (key == QLatin1String("Hidden"))
            facts.hidden = facts.hidden || value == QLatin1String("true");
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            facts.hidden = facts.hidden || value == QLatin1String("false");
    }
    return facts;
}

} // namespace

LaunchAtLoginController::LaunchAtLoginController(QString appPath, QString autostartFolder, QObject *parent)
    : QObject(parent),
      m_appPath(appPath.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(appPath)),
      m_folder(autostartFolder.isEmpty() ? defaultAutostartFolder() : std::move(autostartFolder))
{
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watch();
        Q_EMIT launchAtLoginChanged();
    });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        watch();
        Q_EMIT launchAtLoginChanged();
    });
    watch();
}

LaunchAtLoginController::~LaunchAtLoginController() = default;

QString LaunchAtLoginController::defaultAutostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

void LaunchAtLoginController::watch()
{
    // The folder when it exists (else its parent, to see it appear) and the
    // entry files in it (edits of an existing file change no folder entry).
    QStringList wanted;
    const QDir folder(m_folder);
    if (folder.exists()) {
        wanted << m_folder;
        for (const QFileInfo &info : folder.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files))
            wanted << info.absoluteFilePath();
    } else if (QFileInfo(m_folder).dir().exists()) {
        wanted << QFileInfo(m_folder).dir().absolutePath();
    }
    const QStringList watched = m_watcher->directories() + m_watcher->files();
    for (const QString &path : watched)
        if (!wanted.contains(path))
            m_watcher->removePath(path);
    for (const QString &path : wanted)
        if (!watched.contains(path))
            m_watcher->addPath(path);
}

QByteArray LaunchAtLoginController::entryText(const QString &programPath)
{
    for (QChar c : programPath)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QByteArray();
    QString arg = programPath;
    if (needsQuotes(arg)) {
        QString quoted;
        for (QChar c : arg) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        arg = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value is a string: its backslashes are escaped once more.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Velto\n";
    text += "Exec=" + arg.toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

QString LaunchAtLoginController::programOfExec(const QString &execValue)
{
    const QString value = unescapeValue(execValue);
    QString program;
    int i = 0;
    while (i < value.size() && value.at(i) == QLatin1Char(' '))
        ++i;
    if (i < value.size() && value.at(i) == QLatin1Char('"')) {
        ++i;
        bool closed = false;
        while (i < value.size()) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                program += value.at(i + 1);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('"')) {
                closed = true;
                break;
            }
            program += c;
            ++i;
        }
        if (!closed)
            return QString();
    } else {
        while (i < value.size() && value.at(i) != QLatin1Char(' '))
            program += value.at(i++);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

QString LaunchAtLoginController::findItem(const QString &programPath) const
{
    if (programPath.isEmpty())
        return QString();
    const QString wanted = resolved(programPath);
    const QDir folder(m_folder);
    if (!folder.exists())
        return QString();
    for (const QFileInfo &info : folder.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        const EntryFacts facts = readEntry(info.absoluteFilePath());
        if (!facts.isEntry || facts.hidden)
            continue;
        const QString program = programOfExec(facts.exec);
        if (!program.isEmpty() && resolved(program) == wanted)
            return info.absoluteFilePath();
    }
    return QString();
}

bool LaunchAtLoginController::launchAtLogin() const
{
    return willLaunchAtLogin(m_appPath);
}

void LaunchAtLoginController::setLaunchAtLogin(bool enabled)
{
    setLaunchAtLogin(enabled, m_appPath);
    watch();
    Q_EMIT launchAtLoginChanged();
}

void LaunchAtLoginController::setLaunchAtLogin(bool enabled, const QString &programPath)
{
    const QString existing = findItem(programPath);
    if (enabled && existing.isEmpty()) {
        const QByteArray text = entryText(programPath);
        if (text.isEmpty()) {
            logInfo({QStringLiteral("launch at login: the program path cannot go into an autostart entry")});
            return;
        }
        if (!QDir().mkpath(m_folder)) {
            logInfo({QStringLiteral("launch at login: cannot create"), m_folder});
            return;
        }
        QSaveFile file(m_folder + QLatin1Char('/') + QLatin1String(kEntryFileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            logInfo({QStringLiteral("launch at login: cannot write the autostart entry"), file.errorString()});
    } else if (!enabled && !existing.isEmpty()) {
        if (!QFile::remove(existing))
            logInfo({QStringLiteral("launch at login: cannot remove"), existing});
    }
}

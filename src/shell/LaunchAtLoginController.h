#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;

// Adds the application to the user's login items or removes it. A login item
// is an XDG autostart entry: a desktop entry file in the autostart folder
// ("$XDG_CONFIG_HOME/autostart") whose Exec runs the program. The controller
// watches that folder, so a change made by anyone (a desktop's settings, a
// file manager) is announced with launchAtLoginChanged. Main thread.
class LaunchAtLoginController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
public:
    static constexpr const char *kEntryFileName = "velto.desktop";

    // appPath empty: this program's path; autostartFolder empty: the user's.
    explicit LaunchAtLoginController(QString appPath = QString(), QString autostartFolder = QString(),
                                     QObject *parent = nullptr);
    ~LaunchAtLoginController() override;

    // The program the entry runs.
    QString appPath() const { return m_appPath; }
    QString autostartFolder() const { return m_folder; }
    static QString defaultAutostartFolder();

    // Whether an entry that is not hidden runs appPath.
    bool launchAtLogin() const;
    // Enabling writes our entry when none matches (never a second one);
    // disabling removes the first matching entry. Failures are logged; the
    // property keeps reporting what the folder holds.
    void setLaunchAtLogin(bool enabled);

    // The entry file that runs url, or "" when none does.
    QString findItem(const QString &programPath) const;
    bool willLaunchAtLogin(const QString &programPath) const { return !findItem(programPath).isEmpty(); }
    void setLaunchAtLogin(bool enabled, const QString &programPath);

    // The desktop entry text for a program (empty when the path cannot be
    // written as an Exec value, e.g. it holds a line break).
    static QByteArray entryText(const QString &programPath);
    // The program an Exec value runs (its first argument, unquoted); "" when
    // the value cannot be read.
    static QString programOfExec(const QString &execValue);

Q_SIGNALS:
    void launchAtLoginChanged();

private:
    void watch();

    QString m_appPath;
    QString m_folder;
    QFileSystemWatcher *m_watcher = nullptr;
};

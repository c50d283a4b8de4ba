#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// Keeps one running client per user. The first start listens on a local
// socket in the user's runtime folder; a later start finds it there, asks the
// first to bring its main window forward and ends. A socket left behind by a
// client that crashed is replaced.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // socketPath empty: "velto.sock" in the user's runtime folder.
    explicit SingleInstance(QString socketPath = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();
    QString socketPath() const { return m_path; }

    // False when another instance runs (it has been asked to come forward);
    // true otherwise, also when the socket cannot be set up (this process then
    // runs without being findable).
    bool claim();
    bool isPrimary() const { return m_server != nullptr; }

Q_SIGNALS:
    // A later start asked for the main window.
    void activationRequested();

private:
    bool notifyRunning(int timeoutMs);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

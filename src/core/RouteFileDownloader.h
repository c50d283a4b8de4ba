#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QNetworkAccessManager;

// Keeps the route files of the line lists in the Caches folder: the file
// "route" + name + ".txt", where name is the MD5 of its content (32
// hexadecimal digits). A file is fetched once; later calls find it and fetch
// nothing. It is stored, atomically, only from a 2xx reply whose body has that
// MD5, so a failed or mismatching download leaves no file and the next call
// tries again. Only https addresses are fetched, plain http only when the
// deployment allows it. The transfer runs outside the request pipeline: no
// signature, no default headers.
class RouteFileDownloader : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Present,    // the file was already there; nothing fetched
        Stored,     // fetched, checked and stored
        InProgress, // a download of that name is already running
        Refused,    // the name or the address is not acceptable; nothing fetched
        Failed,     // the transfer failed, the reply was no 2xx, the MD5 did not match or the write failed
    };
    using Completion = std::function<void(Outcome)>;

    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    static constexpr int kTimeoutMs = 60000;

    // Lives on the main thread.
    static RouteFileDownloader &shared();

    // The path of a route file; empty when there is no Caches folder.
    static QString routeFilePath(const QString &name);
    // True for 32 hexadecimal digits.
    static bool isRouteFileName(const QString &name);

    // Makes sure the route file of name is present. Returns at once; the
    // optional completion runs on the main thread with the outcome. May be
    // called from any thread.
    void downloadRouteFile(const QString &url, const QString &name, Completion completion = {});

private:
    RouteFileDownloader();
    void start(const QString &url, const QString &name, const Completion &completion);

    QNetworkAccessManager *m_network = nullptr;
    QSet<QString> m_running; // lower-cased names being fetched
};

#pragma once

#include <QByteArray>
#include <QString>

// A secure credential store holding generic-password items: value bytes found
// by service and key. Calls are synchronous and may be made from any thread.
class KeychainBackend
{
public:
    enum class Status {
        Ok,       // done; for a read, data holds the value
        NotFound, // no item under that service and key
        Error,    // the store did not answer or refused; code and message say why
    };
    struct Result
    {
        Status status = Status::Error;
        QByteArray data;
        int code = 0; // the store's own error number (0 when none)
        QString message;
        // Why an Error happened, as far as the store tells.
        enum class Cause { none, noKeyring, locked, other };
        Cause cause = Cause::none;

        bool ok() const { return status == Status::Ok; }
        // The store answered (the item, or that there is none).
        bool answered() const { return status != Status::Error; }
    };

    virtual ~KeychainBackend() = default;
    virtual Result read(const QString &service, const QString &key) = 0;
    virtual Result write(const QString &service, const QString &key, const QByteArray &data) = 0;
    // Removing an item that does not exist reports NotFound.
    virtual Result remove(const QString &service, const QString &key) = 0;
};

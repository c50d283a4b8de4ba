#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include "ProcessIdentity.h"

// A small JSON file in which a client notes what it started or changed,
// naming itself under "client", so that a later start can tell whether that
// client still runs. The files sit in the user's state folder, where
// anything may have been put in their place: a record is taken only when it
// is a regular file of this user (never through a symbolic link), no larger
// than kMaxBytes, whole JSON and naming a client of this user. Reading never
// blocks (a FIFO is refused, not opened for a writer). Any thread.
namespace ClientRecord {

// Both sides keep it: write() refuses a larger record, read() takes none.
constexpr qint64 kMaxBytes = 64 * 1024;

// Why a file in a record's place is not taken.
enum class Fault {
    link,           // a symbolic link
    notRegularFile, // a FIFO, a socket, a device or a folder
    otherOwner,     // owned by another user
    tooLarge,       // over kMaxBytes
    unreadable,     // could not be opened or read
    damaged,        // not a whole record: cut short, not JSON, fields missing or of the wrong type
};

struct Contents
{
    QJsonObject object;
    ProcessIdentity client; // of this user
};

struct Reading
{
    std::optional<Contents> contents; // the record, when there is one to take
    std::optional<Fault> fault;       // or why the file there is not taken
};

// Neither contents nor fault when there is no file.
Reading read(const QString &path);

// The object with this process as its client, written atomically and
// readable by this user alone; refused (false, *error) over kMaxBytes.
bool write(const QString &path, QJsonObject object, QString *error = nullptr);

// Moves the file at path out of the way, beside it as path + ".unreadable"
// (a link is moved itself; what it points at is never touched), logs it and
// tells the user, so that nothing is taken from it and the next start does
// not meet it again. Returns where it went, or an empty text when it could
// not be moved.
QString setAside(const QString &path, Fault fault);

// The text that names a fault to the user (translated).
QString describe(Fault fault);

} // namespace ClientRecord

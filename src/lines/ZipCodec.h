#pragma once

#include <QtPlugin>

#include "ZipArchive.h"

// libzip as the zip module (velto_zip) offers it; loaded with the first
// archive read or written (ZipArchive), on the thread that needs it.
class ZipCodec
{
public:
    virtual ~ZipCodec() = default;
    // ZipArchive::read, with entry names checked by entryNameAccepted before
    // anything of the entry is unpacked.
    virtual std::optional<std::vector<ZipArchive::Entry>> read(const QByteArray &archive, const QByteArray &password,
                                                               QString *error, qint64 sizeLimit,
                                                               bool (*entryNameAccepted)(const QString &)) = 0;
    // ZipArchive::pack.
    virtual std::optional<QByteArray> pack(const std::vector<ZipArchive::Entry> &entries,
                                           const QByteArray &password) = 0;
};

#define VeltoZipCodec_iid "org.velto.ZipCodec/1"
Q_DECLARE_INTERFACE(ZipCodec, VeltoZipCodec_iid)

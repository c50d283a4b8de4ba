// Archive unpacking: the game and zone archives the client downloads are
// read in memory (entry names checked, sizes bounded, entries decrypted).
// The first byte chooses the password: none, or the one the archive seeds use.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "lines/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray password = data[0] % 2 ? QByteArrayLiteral("fuzz-pass") : QByteArray();
    const QByteArray archive(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QString error;
    if (auto entries = ZipArchive::read(archive, password, &error, 1024 * 1024)) {
        for (const auto &entry : *entries)
            (void)ZipArchive::isSafeEntryName(entry.name);
    }
    return 0;
}

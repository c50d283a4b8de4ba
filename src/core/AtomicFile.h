#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Whole-file writes that never leave a half-written file: the bytes go to a
// temporary file in the same folder (created with the final mode, so the data
// is never readable by others), which is flushed to disk and renamed over the
// target. A symbolic link at the target is replaced, not followed.
class AtomicFile
{
public:
    // Creates missing folders (the last one with folderMode). On failure the
    // old file is untouched and *error says what failed.
    static bool write(const QString &path, const QByteArray &bytes, mode_t mode = 0600,
                      QString *error = nullptr, mode_t folderMode = 0700);
};

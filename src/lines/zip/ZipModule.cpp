// The zip module: libzip behind ZipCodec.

#include <QObject>

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "ZipCodec.h"

namespace {

struct ZipCloser
{
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct FileCloser
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString libzipError(zip_error_t *e)
{
    return QString::fromUtf8(zip_error_strerror(e));
}

} // namespace

class ZipModule : public QObject, public ZipCodec
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoZipCodec_iid)
    Q_INTERFACES(ZipCodec)

public:
    std::optional<std::vector<ZipArchive::Entry>> read(const QByteArray &archive, const QByteArray &password,
                                                       QString *error, qint64 sizeLimit,
                                                       bool (*entryNameAccepted)(const QString &)) override;
    std::optional<QByteArray> pack(const std::vector<ZipArchive::Entry> &entries, const QByteArray &password) override;
};

std::optional<std::vector<ZipArchive::Entry>> ZipModule::read(const QByteArray &archive, const QByteArray &password,
                                                              QString *error, qint64 sizeLimit,
                                                              bool (*entryNameAccepted)(const QString &))
{
    if (archive.isEmpty()) {
        setError(error, QStringLiteral("archive is empty"));
        return std::nullopt;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &zerr);
    if (!source) {
        setError(error, QStringLiteral("archive: ") + libzipError(&zerr));
        zip_error_fini(&zerr);
        return std::nullopt;
    }
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &zerr));
    if (!zip) {
        setError(error, QStringLiteral("archive cannot be opened: ") + libzipError(&zerr));
        zip_source_free(source);
        zip_error_fini(&zerr);
        return std::nullopt;
    }
    zip_error_fini(&zerr);
    if (!password.isEmpty())
        zip_set_default_password(zip.get(), password.constData());

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || count > ZipArchive::kMaxEntries) {
        setError(error, QStringLiteral("archive has too many entries"));
        return std::nullopt;
    }

    std::vector<ZipArchive::Entry> entries;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *rawName = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        if (!entryNameAccepted(name)) {
            setError(error, QStringLiteral("archive entry refused: ") + name);
            return std::nullopt;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), zip_uint64_t(i), 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX && S_ISLNK((attributes >> 16) & 0xFFFF)) {
            setError(error, QStringLiteral("archive entry is a symbolic link: ") + name);
            return std::nullopt;
        }
        if (name.endsWith(QLatin1Char('/')))
            continue; // folders are made as files need them

        std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
        if (!file) {
            setError(error, QStringLiteral("archive entry %1 cannot be opened: %2")
                                .arg(name, QString::fromUtf8(zip_strerror(zip.get()))));
            return std::nullopt;
        }
        QByteArray data;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
            if (n < 0) {
                setError(error, QStringLiteral("archive entry %1 cannot be read: %2")
                                    .arg(name, QString::fromUtf8(zip_file_strerror(file.get()))));
                return std::nullopt;
            }
            if (n == 0)
                break;
            total += n;
            if (total > sizeLimit) {
                setError(error, QStringLiteral("archive unpacks to more than %1 bytes").arg(sizeLimit));
                return std::nullopt;
            }
            data.append(buffer, int(n));
        }
        entries.push_back({name, std::move(data)});
    }
    return entries;
}

std::optional<QByteArray> ZipModule::pack(const std::vector<ZipArchive::Entry> &entries, const QByteArray &password)
{
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    zip_error_fini(&zerr);
    if (!target)
        return std::nullopt;
    zip_source_keep(target);
    zip_t *zip = zip_open_from_source(target, ZIP_TRUNCATE, nullptr);
    if (!zip) {
        zip_source_free(target);
        return std::nullopt;
    }
    bool ok = true;
    for (const ZipArchive::Entry &entry : entries) {
        zip_source_t *data = zip_source_buffer(zip, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index =
            data ? zip_file_add(zip, entry.name.toUtf8().constData(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (data)
                zip_source_free(data);
            ok = false;
            break;
        }
        if (!password.isEmpty()
            && zip_file_set_encryption(zip, zip_uint64_t(index), ZIP_EM_AES_256, password.constData()) != 0) {
            ok = false;
            break;
        }
    }
    // The entries' bytes must live until the archive is written.
    if (!ok || zip_close(zip) != 0) {
        zip_discard(zip);
        zip_source_free(target);
        return std::nullopt;
    }
    QByteArray out;
    zip_stat_t st;
    if (zip_source_open(target) != 0) {
        zip_source_free(target);
        return std::nullopt;
    }
    if (zip_source_stat(target, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        out.resize(qsizetype(st.size));
        if (zip_source_read(target, out.data(), st.size) != zip_int64_t(st.size))
            ok = false;
    } else {
        ok = false;
    }
    zip_source_close(target);
    zip_source_free(target);
    if (!ok)
        return std::nullopt;
    return out;
}

#include "ZipModule.moc"

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// The picture attached to a problem report, uploaded as soon as it is chosen:
// a multipart form with one part "file" ("<time>.png", "image/png", the bytes
// unchanged) posted to the API base + "mac/Index/Index" with the header "ts";
// the plain-JSON reply {"code", "msg", "data": {"file_path"}} gives the
// address under which the service keeps it (filePath), which the report
// then carries as "image_url".
//
// Only PNG and JPEG pictures are taken, recognised by their content (not the
// file name), of at most kMaxBytes; anything else is refused with a message
// and nothing is sent. A reply without an address counts as a failure.
// Main thread.
class PictureUpload : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
    enum class Kind { none, png, jpeg };

    explicit PictureUpload(QObject *parent = nullptr);

    static Kind kindOf(const QByteArray &bytes);
    // Why the bytes are not taken (a text to show), empty when they are.
    static QString refusal(const QByteArray &bytes);
    // The time text: seconds since 1970 with their fraction, shortest form.
    static QString timeText();

    // Starts the upload of bytes (replacing any earlier picture); false, with
    // nothing sent, when refusal() has an objection.
    bool start(const QByteArray &bytes);
    // Forgets the picture: filePath empty, a reply still under way ignored.
    void clear();

    QString filePath() const { return m_filePath; }
    bool isUploading() const { return m_uploading; }
    // Runs then when no upload is under way (at once, or once it has settled).
    void whenSettled(std::function<void()> then);

Q_SIGNALS:
    // An upload ended: ok with filePath set, else a message to show.
    void settled(bool ok, const QString &message);

private:
    void finish(bool ok, const QString &message);
    QString m_filePath;
    bool m_uploading = false;
    quint64 m_generation = 0;
    std::vector<std::function<void()>> m_waiting;
};

#include "PictureUpload.h"

#include <QDateTime>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <charconv>

#include "ContentNetwork.h"
#include "ContentSupport.h"
#include "UploadModels.h"

PictureUpload::PictureUpload(QObject *parent) : QObject(parent) {}

PictureUpload::Kind PictureUpload::kindOf(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return Kind::png;
    if (bytes.startsWith(QByteArrayLiteral("\xFF\xD8\xFF")))
        return Kind::jpeg;
    return Kind::none;
}

QString PictureUpload::refusal(const QByteArray &bytes)
{
    if (bytes.size() > kMaxBytes)
        return Localized::text("图片不能超过5MB");
    if (kindOf(bytes) == Kind::none)
        return Localized::text("只能上传PNG或JPEG图片");
    return QString();
}

QString PictureUpload::timeText()
{
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    return QString::fromLatin1(buffer, int(end.ptr - buffer));
}

bool PictureUpload::start(const QByteArray &bytes)
{
    if (!refusal(bytes).isEmpty())
        return false;
    const quint64 generation = ++m_generation;
    m_filePath.clear();
    m_uploading = true;

    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1.png\"").arg(timeText()));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/png"));
    part.setBody(bytes);
    form->append(part);
    QNetworkRequest request(QUrl(content::apiURL("mac/Index/Index")));
    request.setRawHeader("ts", timeText().toLatin1());
    request.setTransferTimeout(30000);
    QNetworkReply *reply = contentNetwork().post(request, form);
    form->setParent(reply);
    QPointer<PictureUpload> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, generation] {
        reply->deleteLater();
        if (!self || generation != self->m_generation)
            return;
        const QByteArray body = reply->read(64 * 1024);
        if (reply->error() != QNetworkReply::NoError) {
            self->finish(false, Localized::text("图片上传失败,请重试"));
            return;
        }
        const nlohmann::json json = nlohmann::json::parse(body.toStdString(), nullptr, false);
        uploadModel model;
        if (!json.is_object() || !VQMap::read(json, model) || model.data.file_path.isEmpty()) {
            self->finish(false, Localized::text("图片上传失败,请重试"));
            return;
        }
        self->m_filePath = model.data.file_path;
        self->finish(true, QString());
    });
    return true;
}

void PictureUpload::clear()
{
    ++m_generation;
    m_filePath.clear();
    if (m_uploading)
        finish(false, QString());
}

void PictureUpload::finish(bool ok, const QString &message)
{
    m_uploading = false;
    emit settled(ok, message);
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &then : waiting)
        then();
}

void PictureUpload::whenSettled(std::function<void()> then)
{
    if (!m_uploading)
        then();
    else
        m_waiting.push_back(std::move(then));
}

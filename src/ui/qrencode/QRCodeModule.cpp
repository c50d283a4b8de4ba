// The QR-code module: libqrencode behind QREncoding.

#include <QObject>

#include <qrencode.h>

#include <memory>

#include "QREncoding.h"

namespace {

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

struct InputDeleter
{
    void operator()(QRinput *input) const { QRinput_free(input); }
};
struct CodeDeleter
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

class QRCodeModule : public QObject, public QREncoding
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VeltoQREncoding_iid)
    Q_INTERFACES(QREncoding)

public:
    QList<QByteArray> modules(const QString &text) override;
};

QList<QByteArray> QRCodeModule::modules(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRinput, InputDeleter> input(QRinput_new2(0, QR_ECLEVEL_M));
    if (!input)
        return {};
    // ECI 26 tells a reader that the bytes are UTF-8.
    if (!isAscii(bytes) && QRinput_appendECIheader(input.get(), 26) != 0)
        return {};
    // The empty text is a code without data (the smallest symbol), as the
    // platform's generator makes it; it reads back as the empty text.
    if (!bytes.isEmpty() &&
        QRinput_append(input.get(), QR_MODE_8, int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData())) != 0)
        return {};
    std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeInput(input.get()));
    if (!code)
        return {}; // too long for the largest version
    QList<QByteArray> rows;
    const int width = code->width;
    rows.reserve(width);
    for (int y = 0; y < width; ++y) {
        QByteArray row(width, '\0');
        for (int x = 0; x < width; ++x)
            row[x] = char(code->data[y * width + x] & 1);
        rows.append(row);
    }
    return rows;
}

#include "QRCodeModule.moc"

// The reply path: one reply of the service as the pipeline reads it (size and
// depth limits, envelope, payload deciphering, log masking) and the payload
// mapped into the core's reply models.
//
// The first byte chooses what the rest is: 0 the reply text as it stands;
// 1 the payload of a success envelope, enciphered for the client's key, so the
// deciphering and everything after it see real plaintext; 2 a text for the log
// masking alone.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>

#include "../tests/core/TestRsaKeys.h"
#include "BaseResponse.h"
#include "ConfigModel.h"
#include "DomainModel.h"
#include "LogRedaction.h"
#include "QVCrypter.h"
#include "RemoteConfigModels.h"
#include "ReplyReader.h"
#include "UAModel.h"
#include "VQMappable.h"

namespace {

// The crypto module is found beside the program, which needs an application.
QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_reply_path";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Keys
{
    Keys()
    {
        const auto keyPair = crypter.myKeyPair();
        if (!keyPair || !keyPair->privateKey() || !keyPair->publicKey())
            std::abort(); // without the keys nothing past the envelope would be reached
    }

    QCoreApplication &app = application();
    TestRsaKeys pair = TestRsaKeys::generate();
    QVCrypter crypter{QVCrypter::setPublicKey(pair.publicBody(), pair.privateBody())};
};

template <VQMappable M>
void mapBoth(const nlohmann::json &payload)
{
    if (auto model = mapObject<M>(payload))
        (void)toJson(*model).dump();
    (void)mapArray<M>(payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Keys keys;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 3;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    if (mode == 2) {
        (void)maskedReplyText(QString::fromUtf8(rest));
        return 0;
    }
    QByteArray body = rest;
    if (mode == 1) {
        const auto hex = rsaEncryptBlocksHex(keys.pair.publicBody(), rest);
        if (!hex)
            return 0;
        body = QByteArray::fromStdString(
            nlohmann::json{{"code", 100100}, {"message", "ok"}, {"data", hex->toStdString()}}.dump());
    }
    const ReadReply read = readReply(body, mode == 1, keys.crypter);
    if (read.refusal || read.payloadRefusal || !read.envelope)
        return 0;
    (void)toJsonString(*read.envelope);
    if (read.payload.is_discarded())
        return 0;
    mapBoth<BaseResponse>(read.payload);
    mapBoth<DomainModel>(read.payload);
    mapBoth<MyConfig>(read.payload);
    mapBoth<VersionListModel>(read.payload);
    mapBoth<ConfigModel>(read.payload);
    mapBoth<UAModel>(read.payload);
    return 0;
}

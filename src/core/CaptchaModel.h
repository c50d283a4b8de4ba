#pragma once

#include <QString>
#include <QtGlobal>

#include "JSONRepresentable.h"
#include "VQMappable.h"

// Reply of the verification-code request: the phone number. A verification
// code proves that the user reads the phone's messages, so the client never
// takes one from a reply: reading leaves `captcha` empty whatever the reply
// holds (the code is checked by the service).
struct CaptchaModel
{
    QString phone;
    QString captcha;

    // The parameters of the verification-code request; sent through
    // dictionaryValue(), one entry per field: "phone" and "type".
    struct Input
    {
        QString phone;
        qint8 type = 0; // 0 registration code, 1 password-retrieval code

        void fields(JSONFields &f) const { f("phone", phone)("type", type); }
    };

    // `phone` takes its key's value only when that value is a JSON string;
    // any code in the reply is dropped.
    void mapping(VQMap &map)
    {
        if (map.isReading()) {
            const auto &in = map.source();
            readString(in, "phone", phone);
        } else {
            map("phone", phone)("captcha", captcha);
        }
    }

private:
    static void readString(const nlohmann::json &in, const char *key, QString &field)
    {
        const auto it = in.find(key);
        if (it != in.end() && it->is_string())
            field = QString::fromStdString(it->get<std::string>());
    }
};

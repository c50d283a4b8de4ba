#pragma once

#include <QMap>
#include <QMutex>
#include <QString>

// The payment gateway's settings. They belong to the deployment: the
// settings file's object "bxpay" gives them, with the property names below as
// its keys (the signing key "appKey" included); nothing is compiled in.
// Without the object every text is empty and the gateway client refuses to
// send (its address is no URL).
class BXPay
{
public:
    static constexpr char kSettingKey[] = "bxpay";

    static BXPay &shared();
    // Reads the settings again (tests, the development service).
    void reload();

    QString baseUrl;      // scheme and host of the gateway, no trailing "/"
    QString appKey;       // signing key; never written to a log
    qint64 appId = 1;
    QString originUserId = QStringLiteral("1");
    QString iapPassword;
    QMap<QString, QString> headers;
    qint64 app_id = 0;
    QString notify_url;
    QString return_url;
    QString getPayTypes;
    QString creatOrder; // path of the order creation, beginning with "/"
    QString paymentPay;
    QString trust_pay;
    QString check;      // path of the order query
    QString goto_type;

private:
    BXPay();
};

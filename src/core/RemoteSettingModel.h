#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "AppAreaPing.h"
#include "PayHeightModel.h"
#include "Share_paramModel.h"
#include "VQMappable.h"

// The older remote settings record. Each instance owns its nested models, so
// two records never share them and neither is ever absent.
struct RemoteSettingModel
{
    QString invite_url;
    PayHeightModel pay_height_ios;
    QString bind_tip;
    QString online_service_url;
    std::vector<AppAreaPing> appAreaPingArray; // JSON key "app_area_id"
    Share_paramModel share_param;
    QString app_images_url = defaultImagesUrl();
    qint64 banner_delay = 0;
    qint64 charge_mode = 0;
    qint64 is_domestic = 1;
    QString app_confusion_ip;
    qint64 iap_product_examine = 0;

    void mapping(VQMap &map)
    {
        map("invite_url", invite_url)("pay_height_ios", pay_height_ios)("bind_tip", bind_tip)
           ("online_service_url", online_service_url)("app_area_id", appAreaPingArray)("share_param", share_param)
           ("app_images_url", app_images_url)("banner_delay", banner_delay)("charge_mode", charge_mode)
           ("is_domestic", is_domestic)("app_confusion_ip", app_confusion_ip)("iap_product_examine", iap_product_examine);
    }

    // "https://" + the image host of the deployment settings + "/mobile/images/".
    // The host may be given with a port or as a URL (its scheme is replaced by
    // https); the empty text when no valid host is set.
    static QString defaultImagesUrl();
};

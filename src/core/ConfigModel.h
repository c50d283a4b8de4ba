#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "ActivityModel.h"
#include "ShareModel.h"
#include "VQMappable.h"

// The application configuration: texts and switches read by pages elsewhere.
struct ConfigModel
{
    QString companyContent; // JSON key "company_content"
    std::vector<ShareModel> share_info;
    std::vector<ActivityModel> activity_info;
    QString pay_tips;
    QString pay_desc;
    bool pay_control = false;
    QString pay_tips_new;
    qint64 is_Check = 1; // 1 selects the readers' reduced forms

    void mapping(VQMap &map)
    {
        map("company_content", companyContent)("share_info", share_info)("activity_info", activity_info)
           ("pay_tips", pay_tips)("pay_desc", pay_desc)("pay_control", pay_control)("pay_tips_new", pay_tips_new)
           ("is_Check", is_Check);
    }
};

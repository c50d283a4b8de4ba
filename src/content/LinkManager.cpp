#include "LinkManager.h"

#include <QCoreApplication>
#include <QPointer>

#include "ContentSupport.h"
#include "RemoteConfigManager.h"
#include "VQNetWork.h"

LinkManager &LinkManager::shared()
{
    static LinkManager *manager = new LinkManager(QCoreApplication::instance());
    return *manager;
}

void LinkManager::setModel(const LinkModel &model)
{
    m_model = model;
    emit changed();
}

void LinkManager::fetch(std::function<void(bool)> done)
{
    QPointer<LinkManager> self(this);
    VQNetWork::shared().sendRequest<LinkReplyModel>(
        content::apiURL("mac/Config/Links"), VQNetWork::Method::Post, {},
        [self, done](const NetworkResult<LinkReplyModel> &result) {
            if (!self)
                return;
            if (result.isObject()) {
                RemoteConfigManager::shared().setAdModel(result.object.ads);
                LinkModel links;
                links.list = result.object.list;
                self->setModel(links);
            }
            if (done)
                done(result.isObject());
        });
}

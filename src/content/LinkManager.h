#pragma once

#include <QObject>

#include <functional>

#include "URLModel.h"

// The service's link rows and banner entries, fetched from "mac/Config/Links"
// ({"list": link rows, "ads": banner entries}); the banner entries go to the
// remote configuration's ad list, where the banner reads them. Main thread;
// one shared instance that lives until the program ends.
class LinkManager : public QObject
{
    Q_OBJECT
public:
    static LinkManager &shared();

    const LinkModel &model() const { return m_model; }
    void setModel(const LinkModel &model);
    // On success the links and the banner entries change (changed() then).
    void fetch(std::function<void(bool)> done = {});

Q_SIGNALS:
    void changed();

private:
    using QObject::QObject;
    LinkModel m_model;
};

// The same shape for the cycling messages, which nothing fills or shows.
class CycleMessageManager
{
public:
    CycleMessageListModel model;
};

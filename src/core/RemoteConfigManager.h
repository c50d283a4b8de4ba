#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "RemoteConfigModels.h"

// The remote configuration fetched once per launch (links, contacts, the
// heartbeat interval, the service's areas with their measured latencies), the
// boot-page record, and the start-up version check and install report.
class RemoteConfigManager : public QObject
{
    Q_OBJECT
public:
    static RemoteConfigManager &shared();

    const QString bootKey = QStringLiteral("bootKey");
    const QString installKey = QStringLiteral("installKey");

    // Copies of the records (safe from any thread).
    MyConfig model() const;
    std::vector<ADModel> adModel() const;
    // The banner entries, as the link list of the service gives them.
    void setAdModel(std::vector<ADModel> entries);
    BootPageModel bootPageModel() const;

    // The heartbeat interval in seconds, kept between 10 s and one hour.
    double heartbeatInterval() const;

    // Fetches "mac/Config/GetConfig". success or failure runs once on the main
    // thread; a reply that is a list reports failure.
    void getConfig(std::function<void()> success, std::function<void(const QString &)> failure);
    // Base64 of the JSON list of the areas with their latencies ("[]" when none).
    std::optional<QString> areaPingParameter() const;

    // Asks "mac/version/update" and offers a newer version in the update box.
    // done (optional) runs on the main thread once the reply is handled.
    void checkVersionUpdate(std::function<void()> done = {});
    void showUpdate(const VersionModel &version);
    // Reports the installation once ("mac/channel/install"). done (optional)
    // runs once the reply is handled, or at once when nothing is sent.
    void reportInstall(std::function<void()> done = {});

    // Tests: replace the record.
    void setModelForTesting(const MyConfig &model);
    void setAdModelForTesting(const std::vector<ADModel> &ads);

private:
    RemoteConfigManager();
    void measureAreas(std::function<void()> dismissProgress);

    mutable QMutex m_mutex;
    MyConfig m_model;
    std::vector<ADModel> m_adModel;
    BootPageModel m_bootPageModel;
    quint64 m_generation = 0; // bumped when the record is replaced
};

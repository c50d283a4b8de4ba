#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "GameZoneModel.h"
#include "LineListModel.h"
#include "WayModel.h"

class CryptStore;

// The line service: asks the service for the lines of the current game zone
// (with the measured area latencies), chooses the first line when none is
// chosen, hands the chosen line to the main window (LineChoiceHost) and
// remembers the choice across starts. The chosen line carries the tunnel
// credentials, so it is kept only under a secret store key. Main thread only.
class LineManager : public QObject
{
    Q_OBJECT
public:
    // What the line request needs of other subsystems; registered at start-up.
    struct Services
    {
        std::function<QString()> memberId;          // signed-in member id text ("0": nobody)
        std::function<void()> refreshServerTime;    // refresh of the user's service time
        std::function<QString()> areaPingParameter; // "ping_info": base64 JSON of the area latencies
    };

    static inline const QString kWayModelKey = QStringLiteral("wayModel_Key");
    static inline const QString kGameZoneKey = QStringLiteral("gameZoneModel_Key");

    static LineManager &shared();
    // store null: the shared store.
    explicit LineManager(CryptStore *store = nullptr, QObject *parent = nullptr);

    void setServices(Services services);

    LineListModel &model() { return m_model; }
    void setModel(LineListModel model) { m_model = std::move(model); }
    QString lastSelection() const { return m_lastSelection; }

    // Chooses the list's first line when the list has lines and no line is chosen.
    virtual void autoSelect(LineListModel &list);
    // Marks the line selected, remembers it and makes it the main window's line.
    virtual void choose(WayModel &line);
    // "mac/product/trigger", then a refresh of the service time, then the line
    // request. success runs once a line list is stored; failure with the text
    // to show. A list-shaped reply runs neither.
    virtual void trigger(std::function<void()> success, std::function<void(const QString &)> failure);
    // The line request ("mac/server/GetLines") and its handling.
    void fetchLines(std::function<void()> success, std::function<void(const QString &)> failure);

    // Makes the zone the main window's zone (which clears the line) and
    // remembers it in place of the previous choice.
    void chooseGameZone(const GameZoneModel &zone);
    // Hands the remembered zone and line, if any, to the main window.
    void restoreChoice();
    // Drops the remembered zone and line (on sign-out).
    void forgetChoice();

    // The parameters of the line request.
    QVariantMap lineParameters() const;

private:
    qint64 memberIdValue() const;

    CryptStore *m_store = nullptr;
    Services m_services;
    LineListModel m_model;
    QString m_lastSelection;
};

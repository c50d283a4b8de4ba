#pragma once

#include <QWidget>

#include <functional>

#include "GameZoneModel.h"

class FlatButton;
class QLabel;

// One row of the game list: the game's name, the zone's name and a marker;
// a click anywhere on the row runs actionBlock with the row's zone.
class GameCell : public QWidget
{
    Q_OBJECT
public:
    explicit GameCell(QWidget *parent = nullptr);

    FlatButton *titleLabel = nullptr;   // the zone's game
    FlatButton *contentLabel = nullptr; // the zone
    FlatButton *actionButton = nullptr;
    QLabel *hotImage = nullptr;
    std::function<void(const GameZoneModel &)> actionBlock = [](const GameZoneModel &) {};
    GameZoneModel model;

    // Shows a zone (also for a reused row).
    void configure(const GameZoneModel &zone);
};

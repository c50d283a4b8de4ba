#include "GameCell.h"

#include <QLabel>

#include "FlatButton.h"
#include "ListPageParts.h"

GameCell::GameCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GameCellID"));
    resize(150, ListPageParts::kRowHeight);
    titleLabel = ListPageParts::rowLabel(this, 44, 250);
    contentLabel = ListPageParts::rowLabel(this, 350, 110);
    hotImage = ListPageParts::rowMarker(this, QStringLiteral("xwline"));
    actionButton = ListPageParts::rowButton(this);
    connect(actionButton, &QPushButton::clicked, this, [this] {
        if (actionBlock)
            actionBlock(model);
    });
}

void GameCell::configure(const GameZoneModel &zone)
{
    model = zone;
    titleLabel->setText(zone.gameRef.name);
    contentLabel->setText(zone.name);
}

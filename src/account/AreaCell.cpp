#include "AreaCell.h"

#include "AccountWidgets.h"
#include "Colors.h"
#include "FlatButton.h"
#include "LayoutPin.h"

#include <QLabel>

AreaCell::AreaCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AreaCellID"));
    resize(465, kRowHeight);
    setupUI();
}

void AreaCell::setupUI()
{
    m_titleLabel = AccountWidgets::titleButton(this, QRectF(44, 5, 290, 14), QString(), lightTextColor(), 10,
                                               Qt::AlignLeft);
    m_contentLabel = AccountWidgets::titleButton(this, QRectF(350, 5, 100, 14), QString(), lightTextColor(), 10,
                                                 Qt::AlignLeft);
    m_hotImage = AccountWidgets::imageView(this, QRectF(27.5, (kRowHeight - 8.5) / 2, 8.5, 8.5),
                                           QStringLiteral("xwline"));

    m_actionButton = new FlatButton(this);
    m_actionButton->applyFlatStyle();
    m_actionButton->setText(QString());
    m_actionButton->setLayerBackgroundColor(Qt::transparent);
    m_actionButton->setFocusPolicy(Qt::NoFocus);
    m_actionButton->setCursor(Qt::PointingHandCursor);
    LayoutPin::fill(m_actionButton);
    m_actionButton->raise();
    connect(m_actionButton, &QPushButton::clicked, this, [this]() {
        if (actionBlock)
            actionBlock(m_model);
    });
}

void AreaCell::setModel(const AreaCodeModel &model)
{
    m_model = model;
    m_titleLabel->setText(model.cnName);
    m_contentLabel->setText(model.areaCode);
}

#include "ItemView.h"

#include <QLabel>

#include "AppFont.h"
#include "Colors.h"
#include "FlatButton.h"
#include "ImageAssets.h"
#include "LayoutPin.h"

ItemView::ItemView(const QRectF &bottomLeftFrame, QWidget *parent) : QWidget(parent)
{
    LayoutPin::appKitFrame(this, bottomLeftFrame);
    m_imageView = new QLabel(this);
    m_titleLabel = new FlatButton(this);
    m_actionButton = new FlatButton(this);
    setupUI();
}

void ItemView::setupUI()
{
    m_imageView->setScaledContents(true);
    LayoutPin::appKitFrame(m_imageView, QRectF(11, 6, 7, 7));

    m_titleLabel->applyFlatStyle();
    // Dark text: the page is white.
    m_titleLabel->setFlatTitle(QString(), colorFromHexString(QStringLiteral("#333333"), 1.0), AppFont::system(8),
                               Qt::AlignLeft);
    m_titleLabel->setLayerBackgroundColor(Qt::transparent);
    m_titleLabel->setFocusPolicy(Qt::NoFocus);
    LayoutPin::appKitFrame(m_titleLabel, QRectF(22, 4.5, 110, 10));

    m_actionButton->applyFlatStyle();
    m_actionButton->setLayerBackgroundColor(Qt::transparent);
    m_actionButton->setFocusPolicy(Qt::NoFocus);
    LayoutPin::fill(m_actionButton);
    m_actionButton->raise();
    connect(m_actionButton, &QPushButton::clicked, this, &ItemView::onClick);
    applyImage();
}

QString ItemView::imageName() const
{
    return m_selected ? QStringLiteral("radio-sel") : QStringLiteral("radio-nor");
}

void ItemView::applyImage()
{
    m_imageView->setPixmap(ImageAssets::named(imageName()));
}

void ItemView::onClick()
{
    toggle();
}

void ItemView::toggle()
{
    m_selected = !m_selected;
    applyImage();
    Q_EMIT toggled(m_selected);
}

#include "MessageCell.h"

#include <QLineEdit>

#include "AppFont.h"
#include "ContentSupport.h"
#include "FlatButton.h"
#include "HtmlView.h"
#include "LayerView.h"
#include "LayoutPin.h"

using namespace content;

MessageCell::MessageCell(bool compact, QWidget *parent) : QWidget(parent), m_compact(compact)
{
    auto *box = new LayerView(this);
    box->setLayerBackgroundColor(hex("#F6F6F6"));
    LayoutPin::fill(box, QMarginsF(0, 0, 0, 1));
    m_timeLabel = flatButton(box, QString(), hex("#333333"), compact ? 9 : 16);
    m_timeLabel->setObjectName(QStringLiteral("messageTitle"));
    m_priceLabel = flatButton(box, QString(), hex("#666666"), compact ? 8 : 13, Qt::AlignRight);
    m_priceLabel->setObjectName(QStringLiteral("messageDate"));
    m_webView = new HtmlView(hex("#F6F6F6"), box);
    m_webView->setObjectName(QStringLiteral("messageBody"));
    if (compact)
        m_webView->setFont(AppFont::system(9));
    m_stuLabel = new QLineEdit;
    m_stuLabel->setParent(this);
    m_stuLabel->hide();
}

void MessageCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int titleH = m_compact ? 14 : 22;
    const int dateW = m_compact ? 52 : 90;
    m_timeLabel->setGeometry(m_compact ? 6 : 15, 4, w - dateW - (m_compact ? 12 : 30), titleH);
    m_priceLabel->setGeometry(w - dateW - (m_compact ? 4 : 14), 4, dateW, titleH);
    m_webView->setGeometry(m_compact ? 4 : 15, titleH + 6, w - (m_compact ? 8 : 30), height() - titleH - 10);
}

void MessageCell::setModel(const MessageModel &model)
{
    m_model = model;
    m_timeLabel->setText(model.title);
    m_webView->setFragment(model.content);
    m_priceLabel->setText(dayOf(model.created_at));
}

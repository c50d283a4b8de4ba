#pragma once

#include <QObject>
#include <QColor>

class FlatButton;
class QWidget;

// The WeChat Pay / Alipay choice of the order pages: two bordered boxes with
// a logo and a title; the chosen one is drawn in the chosen colour.
class PayMethodChoice : public QObject
{
    Q_OBJECT
public:
    PayMethodChoice(QWidget *parent, const QColor &chosen, const QColor &other, QObject *owner);
    bool isWechat = false;
    FlatButton *wechatButton = nullptr;
    FlatButton *wechatText = nullptr;
    FlatButton *alipayButton = nullptr;
    FlatButton *alipayText = nullptr;
    // Places the boxes with their bottom-left corner at (x, y).
    void place(qreal x, qreal y);
    void update();

public Q_SLOTS:
    void switchWechat();
    void switchAlipay();

Q_SIGNALS:
    void changed(bool wechat);

private:
    QColor m_chosen;
    QColor m_other;
};

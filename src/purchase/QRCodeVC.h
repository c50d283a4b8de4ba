#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include "BXOrder.h"
#include "BaseVC.h"

class FlatButton;
class QLabel;

// A small dialog that asks the user to pay by scanning a QR code: a title,
// an amount line, the QR code (with an optional logo in its centre), a
// description and a close button. The creator sets the texts before the page
// is shown; they are read once, when the view is laid out.
class QRCodeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit QRCodeVC(QObject *parent = nullptr);

    QString pageTitle;
    QString message; // the text in the QR code
    QImage icon;
    QString tabTitle;
    QString desc;

    FlatButton *closeBtn() const { return m_closeBtn; }
    FlatButton *mainTab() const { return m_mainTab; }
    FlatButton *descLab() const { return m_descLab; }
    QLabel *qrImV() const { return m_qrImV; }
    FlatButton *titleLab() const { return m_titleLab; }
    // The state of the order being paid (hidden until there is one).
    FlatButton *statusLab() const { return m_statusLab; }

    // The amount line for cents: "￥" and the amount, shown exactly.
    void setAmount(qint64 cents);
    void showQRCode(const QString &text, const QImage &logo);

public Q_SLOTS:
    virtual void closeItemDidClick();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    virtual void setupUI();

    FlatButton *m_closeBtn = nullptr;
    FlatButton *m_titleLab = nullptr;
    FlatButton *m_mainTab = nullptr;
    FlatButton *m_descLab = nullptr;
    FlatButton *m_statusLab = nullptr;
    QLabel *m_qrImV = nullptr;
};

// The scan-to-pay dialog: title "扫码支付", an amount in cents (tabTitle), no
// close button; "支付已完成" reports to the creator, closes and refreshes the
// service time three seconds later; the cancel button only closes.
class MobilePayVC : public QRCodeVC
{
    Q_OBJECT
public:
    explicit MobilePayVC(QObject *parent = nullptr);
    QSizeF preferredSize() const override;
    FlatButton *okBtn() const { return m_okBtn; }
    FlatButton *cancelBtn() const { return m_cancelBtn; }
    static constexpr qint64 kRefreshDelayMs = 3000;

public Q_SLOTS:
    void okItemDidClick();
    void cancelItemDidClick();

protected:
    void viewDidLoad() override;

private:
    qreal tipsHeight() const;
    FlatButton *m_okBtn = nullptr;
    FlatButton *m_cancelBtn = nullptr;
};

// The QR dialog of a gateway order: the order's price, its payment address
// as a QR code with the WeChat or Alipay logo, the order's state while the
// gateway is polled; a paid order closes the dialog. Closing it by any path
// ends the poll.
class PayQRCodeVC : public QRCodeVC
{
    Q_OBJECT
public:
    explicit PayQRCodeVC(const BXOrder &order, QObject *parent = nullptr);
    ~PayQRCodeVC() override;
    BXOrder model;
    // Starts the gateway poll for the order (ended with this dialog).
    void startPolling();

public Q_SLOTS:
    void closeItemDidClick() override;

protected:
    void viewDidLoad() override;

private:
    void stateChanged(const BXOrder &order, qint64 status);
    bool isMine(const BXOrder &order) const;
};

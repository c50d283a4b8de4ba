#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

class FlatButton;
class QLabel;
class QWidget;

// Paths of the purchase requests on the service.
namespace PurchasePath {
inline constexpr char productList[] = "mac/product/getList";
inline constexpr char orderPay[] = "mac/order/pay";
inline constexpr char orderList[] = "mac/User/GetOrderList";
inline constexpr char keyCode[] = "mac/User/KeytCode";
inline constexpr char keyList[] = "mac/User/KeyList";
inline constexpr char vipProducts[] = "mac/product/vipList";
inline constexpr char coupons[] = "mac/coupon/list";
inline constexpr char orderPreview[] = "mac/order/preview";
inline constexpr char orderCreate[] = "mac/order/create";
inline constexpr char buyList[] = "mac/pay/postageList";
inline constexpr char payChannels[] = "mac/pay/channelList";
// The deployment setting with the address of the service's purchase page.
inline constexpr char purchasePageSetting[] = "purchase_page";
} // namespace PurchasePath

namespace PurchaseUi {

// The API base followed by path.
QString apiUrl(const char *path);

// Amounts arrive as whole cents and are shown exactly: 1999 reads "19.99",
// 1900 reads "19", 1950 reads "19.50".
QString moneyText(qint64 cents);
// Always with two decimals: 1900 reads "19.00".
QString moneyText2(qint64 cents);
// A discount given in percent of the price, shown in tenths with its
// decimal kept and its sign: 85 reads "8.5", 80 reads "8", -8 reads "-0.8".
QString discountText(double percent);

QString networkErrorText();
// A text HUD over container (none: the main window) with its mask for 1.5 s.
void showMessage(const QString &message, QWidget *container = nullptr);

// A flat button used as a label: clear background, title colour and size in
// the system font, alignment; placed at an AppKit frame when one is given.
FlatButton *flatLabel(QWidget *parent, const QString &title, const QColor &color, qreal size,
                      Qt::Alignment alignment = Qt::AlignLeft, const QRectF &frame = QRectF());
// A flat button showing a named image stretched over it, no title.
FlatButton *imageButton(QWidget *parent, const QString &image, const QRectF &frame = QRectF());

struct Run
{
    QString text;
    QColor color;
    QFont font;
};
// A label of styled runs (each run its own colour and font), plain text only.
QLabel *runsLabel(QWidget *parent, const QList<Run> &runs, Qt::Alignment alignment = Qt::AlignLeft);
void setRuns(QLabel *label, const QList<Run> &runs);

// Marks a widget as showing the service's data (names, descriptions): the
// language checks of the pages leave it out.
void markData(QWidget *widget);
bool isData(const QWidget *widget);

// A named picture of the pages.
QPixmap image(const QString &name);
// A stand-in picture of a plan for a plan without its own picture: name and price on a card.
QPixmap planPicture(const QString &name, const QString &price, const QSize &size);
// Loads a picture from an https address (http where the deployment allows it)
// into label through the image cache (its limits); label keeps fallback
// until then and otherwise.
void loadRemoteImage(QLabel *label, const QString &url, const QPixmap &fallback = QPixmap());

} // namespace PurchaseUi

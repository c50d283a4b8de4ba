#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// The kind of a side-menu row.
enum class MenuType : quint8 { VPN = 0, BUY = 1, MY = 2, NOTICE = 3, QUESTION = 4, FEEDBACK = 5, SHARE = 6, ABOUT = 7 };

class LayerView;

// One row of the side menu: a 16 x 16 icon, a title and a notice dot at the
// icon's top-right corner. A click is handed to the row's target; hovering
// colours the row (#EBEFF3) unless a page is presented over the main window.
// The title is the localized text of a key and follows the interface
// language. Main thread.
class MenuItemView : public QWidget
{
    Q_OBJECT
public:
    MenuItemView(const char *titleKey, const QString &icon, QWidget *parent = nullptr);
    ~MenuItemView() override;

    static QColor hoverColor();
    static QColor titleColor();

    MenuType type = MenuType::VPN;
    bool isSelect = false;

    QLabel *iconImgV() const { return m_icon; }
    QLabel *titleLab() const { return m_title; }
    QLabel *dotIV() const { return m_dot; }
    QString title() const { return m_title->text(); }
    QString icon() const { return m_iconName; }
    bool isShowDot() const { return m_isShowDot; }
    void setShowDot(bool show);

    // Receives the row's clicks.
    void addTarget(std::function<void(MenuItemView *)> action);

    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return m_background; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QByteArray m_titleKey;
    QString m_iconName;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_dot = nullptr;
    bool m_isShowDot = false;
    bool m_pressed = false;
    QColor m_background = Qt::transparent;
    std::function<void(MenuItemView *)> m_action;
};

#pragma once

#include <QIcon>
#include <QWidget>

class QMenu;

// The speed view of the status area: the application icon with the upload
// and download rates in two lines beside it, highlighted while its menu is
// open. Drawn in light or dark text by the desktop's appearance.
class StatusItemView : public QWidget
{
    Q_OBJECT
public:
    explicit StatusItemView(QWidget *parent = nullptr);

    void showRates(float up, float down);
    void changeMode();
    void setMenu(QMenu *menu);
    void setShowSpeed(bool show);
    bool showSpeed() const { return m_showSpeed; }
    QString upRate() const { return m_upRate; }
    QString downRate() const { return m_downRate; }
    void setDarkMode(bool dark);
    void setMenuOpen(bool open);
    QColor fontColor() const;

    static bool darkAppearanceActive();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    qreal m_fontSize = 9.0;
    bool m_darkMode = false;
    bool m_mouseDown = false;
    QString m_upRate = QStringLiteral("- - KB/s");
    QString m_downRate = QStringLiteral("- - KB/s");
    QIcon m_image;
    bool m_showSpeed = false;
    QMenu *m_menu = nullptr;
};

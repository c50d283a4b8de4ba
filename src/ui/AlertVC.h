#pragma once

#include "BaseVC.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class FlatButton;
class QLabel;

// The alert box: a small white page (280 x 190) with a title, a message, a
// row of item buttons at its bottom right (left to right in the order of
// items, no gaps, 72 x 40 each) and an optional close button at its top left.
// The opener presents it with a completion handler and learns the clicked
// item's index under VCCompleteKey; the close button reports no dictionary.
// With a handler an item leaves closing to the handler; without one any item
// closes the box. The message is plain text; the attributed message, when it
// has characters, is shown in its place as rich text (the caller escapes any
// outside text in it). The message is centred in the box. Main thread.
class AlertVC : public BaseVC
{
    Q_OBJECT
public:
    AlertVC(const QString &alertTitle, const QString &message, const QPixmap &icon, const QStringList &items,
            bool canClose, QObject *parent = nullptr);
    ~AlertVC() override;

    static constexpr qreal kItemWidth = 72;
    static constexpr qreal kItemHeight = 40;

    bool canClose() const { return m_canClose; }
    QString message() const { return m_message; }
    QString alertTitle() const { return m_alertTitle; }
    QStringList items() const { return m_items; }
    QPixmap icon() const { return m_icon; }
    int messageAligment() const { return m_messageAligment; }
    QString attMessage() const { return m_attMessage; }

    // Setting these also updates the box.
    void setItems(const QStringList &items);
    void setAlertTitle(const QString &title);
    void setMessage(const QString &message);
    void setAttMessage(const QString &richText);
    void setMessageAligment(int alignment); // a Qt horizontal alignment

    // The item buttons, rightmost first.
    const QList<FlatButton *> &itemBtns() const { return m_itemBtns; }
    FlatButton *messageBtn() const { return m_messageBtn; }
    FlatButton *pageLab() const { return m_pageLab; }
    FlatButton *closeBtn() const { return m_closeBtn; }
    // Shows the attributed message (hidden while it is empty).
    QLabel *attMessageLabel() const { return m_attLabel; }

    // Removes every item button and builds them again from items.
    void reloadItems();
    QSizeF preferredSize() const override;

public Q_SLOTS:
    void closeItemDidClick();
    void itemDidClick(int index);

private:
    void setupUI();
    void layoutItems();
    // Sizes the message to its text and centres it in the box.
    void placeMessage();

    bool m_canClose = true;
    QString m_message;
    QString m_attMessage;
    int m_messageAligment = Qt::AlignHCenter;
    QString m_alertTitle;
    QPixmap m_icon;
    QStringList m_items;
    FlatButton *m_messageBtn = nullptr;
    QList<FlatButton *> m_itemBtns;
    FlatButton *m_pageLab = nullptr;
    FlatButton *m_closeBtn = nullptr;
    QLabel *m_attLabel = nullptr;
    QWidget *m_border = nullptr; // the box's edge, drawn over the item buttons
};

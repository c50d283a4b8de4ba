#pragma once

#include "AccountFixture.h"
#include "BaseVC.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

// Presents a new page of type P as its openers do: no animation, with the
// mask, its own size.
template <typename P>
QPointer<P> present()
{
    auto *page = new P;
    page->show(false, true);
    return QPointer<P>(page);
}

inline void click(QAbstractButton *button)
{
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Deletes a field's text the way a user does (the field hears of it).
inline void erase(QLineEdit *field)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
}

// The page of type P on top of the presented pages, if it is one.
template <typename P>
P *topPage()
{
    const QList<BaseVC *> pages = BaseVC::presentedPages();
    return pages.isEmpty() ? nullptr : qobject_cast<P *>(pages.last());
}

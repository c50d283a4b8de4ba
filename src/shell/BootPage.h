#pragma once

#include <QObject>
#include <QPointer>

#include "FlatButton.h"

class CountDownButton;
class QWidget;

// The main page's boot page: a full-window picture (the stored boot page
// record of the remote configuration) with a countdown and a skip button,
// shown for the record's time when the record has a picture, hidden at once
// otherwise. Clicking the picture hides it and opens the record's address.
// Built over the page's view, which owns the widgets. Main thread.
class BootPage : public QObject
{
    Q_OBJECT
public:
    // Builds the boot page over pageView and shows it when the record asks.
    BootPage(QWidget *pageView, QObject *parent);

    FlatButton *view() const { return m_view; }
    FlatButton *skipButton() const { return m_skipButton; }
    CountDownButton *countDown() const { return m_countDown; }

    // Puts the texts in the current interface language.
    void retranslate();

public Q_SLOTS:
    void onClickSkip();
    void onClickBootpage();

private:
    void loadImage(const QString &address);

    QPointer<FlatButton> m_view;
    FlatButton *m_skipButton = nullptr;
    CountDownButton *m_countDown = nullptr;
};

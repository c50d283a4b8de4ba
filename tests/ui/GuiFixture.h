#pragma once

#include <gtest/gtest.h>

#include "BaseVC.h"
#include "LoginGuard.h"
#include "base/ManualTimeSource.h"
#include "PresentationHost.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

// A bare 540 x 410 main window content registered as the host of pages and
// HUDs, a manual clock, and no services registered.
class GuiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        time = std::make_unique<ManualTimeSource>();
        host = new QWidget;
        host->setObjectName(QStringLiteral("mainView"));
        host->resize(540, 410);
        host->show();
        PresentationHost::setMainView(host);
        PresentationHost::setWindowContentView(host);
        LoginGuard::reset();
    }

    void TearDown() override
    {
        for (BaseVC *page : BaseVC::presentedPages())
            page->dismiss(false);
        delete host.data();
        PresentationHost::reset();
        LoginGuard::reset();
        QCoreApplication::processEvents();
        // Pages owned by the presentation go now, not after the application.
        settle();
        time.reset();
    }

    // Lets queued work (deferred deletions, queued calls) run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The widget a click at p (host coordinates) lands on.
    QWidget *hitAt(const QPoint &p) const { return host->childAt(p); }

    // Clicks at p of the host: the event goes to whatever is on top there.
    void clickAt(const QPoint &p) const
    {
        QWidget *target = host->childAt(p);
        if (!target)
            target = host;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(host.data(), p));
    }

    // Index of a child among the host's children, in stacking order (-1: not a child).
    int zIndex(const QWidget *w) const
    {
        const QObjectList kids = host->children();
        int index = 0;
        for (QObject *o : kids) {
            if (auto *widget = qobject_cast<QWidget *>(o)) {
                if (widget == w)
                    return index;
                ++index;
            }
        }
        return -1;
    }

    std::unique_ptr<ManualTimeSource> time;
    QPointer<QWidget> host;
};

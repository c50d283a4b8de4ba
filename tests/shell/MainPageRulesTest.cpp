// The main page's rules without a window: the connect button's title for
// each connection state, and the step in front of actions that need a
// signed-in user.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>

#include "ConnectTitle.h"
#include "SignInStep.h"

TEST(ConnectTitleTest, FollowsTheStateOnceTheFirstChangeIsSeen)
{
    struct Row
    {
        bool stateSeen;
        VPNStatus status;
        const char *title;
    };
    const Row rows[] = {
        {false, VPNStatus::off, "开始加速"},
        {false, VPNStatus::on, "开始加速"},
        {true, VPNStatus::connecting, "连接中"},
        {true, VPNStatus::on, "断开连接"},
        {true, VPNStatus::disconnecting, "断开中"},
        {true, VPNStatus::off, "连接"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(vpnStatusName(row.status).toStdString() + (row.stateSeen ? " seen" : " not seen"));
        EXPECT_STREQ(connectTitleSource(row.stateSeen, row.status), row.title);
    }
}

namespace {

// A session and a sign-in page that only record.
struct RecordingRoad
{
    bool signedIn = false;
    std::function<void()> pending;
    int pendingSets = 0;
    int pagesOpened = 0;

    SignInRoad road()
    {
        return SignInRoad{
            [this] { return signedIn; },
            [this](std::function<void()> action) {
                pending = std::move(action);
                ++pendingSets;
            },
            [this] { ++pagesOpened; },
        };
    }

    // What the session does after a successful sign-in.
    void signInNow()
    {
        signedIn = true;
        if (pending)
            pending();
    }
};

void runPostedWork()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

TEST(SignInStepTest, RunsAtOnceOrAfterTheSignInHasFinished)
{
    struct Row
    {
        const char *what;
        bool signedIn;
        AfterSignIn after;
        int runsAtOnce;          // before any sign-in
        int runsInTheSignIn;     // inside the session's sign-in (must be 0: the page still speaks)
        int runsAfterTheSignIn;  // once the sign-in has finished
        int pagesOpened;
    };
    const Row rows[] = {
        {"signed in", true, AfterSignIn::resume, 1, 0, 0, 0},
        {"signed in, not resumed", true, AfterSignIn::drop, 1, 0, 0, 0},
        {"signed out, resumed", false, AfterSignIn::resume, 0, 0, 1, 1},
        {"signed out, dropped", false, AfterSignIn::drop, 0, 0, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RecordingRoad road;
        road.signedIn = row.signedIn;
        QObject context;
        int runs = 0;
        whenSignedIn(&context, [&runs] { ++runs; }, row.after, road.road());
        EXPECT_EQ(runs, row.runsAtOnce);
        EXPECT_EQ(road.pagesOpened, row.pagesOpened);
        EXPECT_EQ(road.pendingSets, row.pagesOpened) << "signed out, the pending action is always replaced";
        if (row.signedIn)
            continue;
        road.signInNow();
        EXPECT_EQ(runs, row.runsInTheSignIn);
        runPostedWork();
        EXPECT_EQ(runs, row.runsAfterTheSignIn);
    }
}

TEST(SignInStepTest, NothingRunsOnceTheContextIsGone)
{
    RecordingRoad road;
    int runs = 0;
    {
        QObject context;
        whenSignedIn(&context, [&runs] { ++runs; }, AfterSignIn::resume, road.road());
    }
    road.signInNow();
    runPostedWork();
    EXPECT_EQ(runs, 0);

    // Gone between the sign-in and the turn of the event loop.
    road.signedIn = false;
    auto context = std::make_unique<QObject>();
    whenSignedIn(context.get(), [&runs] { ++runs; }, AfterSignIn::resume, road.road());
    road.signInNow();
    context.reset();
    runPostedWork();
    EXPECT_EQ(runs, 0);
}

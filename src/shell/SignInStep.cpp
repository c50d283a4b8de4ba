/*
 * Runs an action at once for a signed-in user, or leaves it pending and opens the sign-in page,
 * reaching the session only through the functions of the given road.
 */
#include "SignInStep.h"

#include <QPointer>
#include <QTimer>

#include "CodeLoginVC.h"
#include "LoginManager.h"

SignInRoad SignInRoad::live()
{
    return SignInRoad{
        [] { return LoginManager::shared().isSignedIn(); },
        [](std::function<void()> pending) { LoginManager::shared().setMyAction(std::move(pending)); },
        [] { (new CodeLoginVC)->show(false, true); },
    };
}

void whenSignedIn(QObject *context, std::function<void()> action, AfterSignIn after, const SignInRoad &road)
{
    if (road.signedIn()) {
        if (action)
            action();
        return;
    }
    if (after == AfterSignIn::drop || !action) {
        // An empty action lands here too, so an older pending action is replaced either way.
        road.leavePending([] {});
    } else {
        const QPointer<QObject> holder(context);
        road.leavePending([holder, action] {
            if (holder)
                QTimer::singleShot(0, holder.data(), action);
        });
    }
    road.openSignInPage();
}

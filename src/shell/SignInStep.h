#pragma once

#include <QObject>

#include <functional>

// The step in front of every main-page action that needs a signed-in user.
//
// Signed in: the action runs at once. Signed out: the action is left pending
// with the session (or, for actions that are not resumed, a pending action
// that does nothing replaces whatever was pending) and the code sign-in page
// opens. A resumed action runs after the sign-in has finished, on the next
// turn of the event loop: by then the sign-in page has shown its own notice
// and closed, so a notice of the resumed action ("please choose a line first")
// is the last word the user sees instead of being written over.
//
// The context holds the action: once the context is gone nothing runs.
// Main thread.
struct SignInRoad
{
    std::function<bool()> signedIn;
    std::function<void(std::function<void()>)> leavePending;
    std::function<void()> openSignInPage;

    // The session and the code sign-in page.
    static SignInRoad live();
};

enum class AfterSignIn { resume, drop };

void whenSignedIn(QObject *context, std::function<void()> action, AfterSignIn after = AfterSignIn::resume,
                  const SignInRoad &road = SignInRoad::live());

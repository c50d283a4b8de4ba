#pragma once

#include <QString>

// What the request pipeline needs of the user session. The account subsystem
// registers its session at start-up; without one, calls carry no token.
class SessionDelegate
{
public:
    virtual ~SessionDelegate() = default;
    // The signed-in user's token, empty when nobody is signed in. Called from any thread.
    virtual QString sessionToken() const = 0;
    // A reply said the session is no longer accepted. Called on the main thread.
    virtual void handleTokenInvalid(const QString &message) = 0;

    static void setShared(SessionDelegate *delegate);
    static SessionDelegate *shared();
};

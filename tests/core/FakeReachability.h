#pragma once

#include "Reachability.h"

// A monitor whose connection kind the test sets.
class FakeReachability : public Reachability
{
public:
    explicit FakeReachability(Connection initial = Connection::wifi) : Reachability(QStringLiteral("www.example.com")), now(initial) {}
    Connection connection() const override { return now; }
    void set(Connection c)
    {
        now = c;
        checkForChange();
    }
    Connection now;
};

#pragma once

#include <QString>

#include <functional>

// Runs block at most once per token text: under one process-wide lock the
// token is looked up in the list of tokens seen so far; a known token does
// nothing, a new one is remembered and block runs before the lock is released.
// Returns true when block ran.
bool performOnce(const QString &token, const std::function<void()> &block);

#pragma once

#include <QString>

#include <functional>
#include <optional>

// Runs work on a thread of its own inside a new network namespace that only
// this thread sees: loopback up, and 198.18.0.0/15 routed into loopback,
// where nothing answers (the kernel drops packets for addresses it does not
// own). So probes reach a reachable and an unreachable address without any
// packet leaving the namespace. Needs root.
namespace isolatednet {

// The unreachable test address.
inline const QString kSilentAddress = QStringLiteral("198.18.0.1");

// Runs work inside a new namespace; false (work not run) when the namespace
// cannot be set up.
bool run(const std::function<void()> &work);

} // namespace isolatednet

#pragma once

// What a client of this user that ended without cleaning up (killed, or
// crashed) left of the proxy client: ss-local and privoxy still running with
// its last server, and the desktop's proxy still pointing at them. The
// start of the next client ends those programs (only the very processes that
// client started, and only once it no longer runs) and puts the desktop's
// proxy settings back as they were before that client changed them.
namespace ProxyLeftovers {
// Does it now; blocks while it works. Any thread.
void cleanUp();
// Does it on a worker thread and returns at once. Switching the proxy on
// meanwhile waits for the part it needs (each side keeps its own lock).
void cleanUpInBackground();
} // namespace ProxyLeftovers

#pragma once

// Holds background start-up work that loads large libraries until the main
// window is on screen. A library load on another thread holds the dynamic
// loader's lock for its whole length, and the main thread's next new thread
// (and any library it loads) waits for that lock: such work started while
// the window is being built makes the window later. The gate is open unless
// the start-up closes it; nothing waits longer than the given time.
namespace StartupGate {

// The main window is being built: work that asks waits.
void close();

// The window is on screen, given up on, or the program ends: waiting work goes on.
void open();

// Returns once the gate is open or timeoutMs has passed; at once when open.
void waitOpen(int timeoutMs);

} // namespace StartupGate

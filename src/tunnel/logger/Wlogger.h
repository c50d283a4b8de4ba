#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The tunnel core's one log file. Every line is
//   "TnLog 2019-10-12 08:05:09 [I] message\n"
// with the time at UTC+8 whatever the machine's zone, taken when the line is
// handed in. Levels: [I] information, [D] debug, [E] error; there is no level
// filter. Before the first open and after close() lines are dropped silently.
//
// No caller waits for the disk: a line is handed to the log's own writer
// thread through a bounded queue, in the order of the calls, and the writer
// writes what is queued with one write and forces it to storage at once.
// Two things keep a flood of lines (a peer sending garbage that is logged
// for each datagram) from costing the tunnel anything:
//   - the same line (level and text) is written at most kRepeatsPerSecond
//     times a second; the rest are counted, and once that second is over
//     the count follows as one line: "<text> (repeated N more times)";
//   - a line that finds the queue full is dropped and counted; the count
//     follows what was written as "log: N lines dropped, the writer fell
//     behind". A repeat count that is dropped counts the N lines it stood
//     for, so every line handed in is written or counted, exactly once.
// flush(), Close() and a new LogDiaryInit() wait until everything handed in
// before them is written; so does the end of the process (exit()).
//
// The file is created 0600 and its folder 0700; neither the file nor an
// existing folder is followed when it is a symbolic link. Private keys and
// tokens are never passed in by callers.
namespace tunnel {

class Wlogger
{
public:
    // Opens (truncating) the log at `path`. A path without "/" logs to
    // "./diary/info_diary.log" instead. Answers "" or the error text.
    static std::string LogDiaryInit(const std::string &path);
    // Writes what is queued, then closes the file of the process-wide writer;
    // later lines are lost.
    static void Close();
    // Returns once every line handed in before the call is written and
    // forced to storage (or lost with the file).
    static void flush();

    // Bounds the log (0: no bound, the default): a line longer than
    // kMaxLineBytes is cut, and a line that would take the file past
    // maxFileBytes starts it over from empty.
    static void setMaxBytes(std::size_t maxFileBytes);
    static constexpr std::size_t kMaxLineBytes = 4096;

    // Lines waiting for the writer at most, and their bytes at most.
    static constexpr std::size_t kQueueLines = 4096;
    static constexpr std::size_t kQueueBytes = 4 << 20;
    static constexpr unsigned kRepeatsPerSecond = 10;

    static void SaveInfoLog(const std::string &message);
    static void SaveDebugLog(const std::string &message);
    static void SaveErrLog(const std::string &message);

    // "YYYY-MM-DD hh:mm:ss" of the Unix time at UTC+8.
    static std::string formatTime(std::int64_t unixSeconds);
    static std::string getTime();

private:
    static void write(const char *level, const std::string &message);
};

} // namespace tunnel

#pragma once

#include <cstdint>
#include <mutex>
#include <cstddef>
#include <string>

// The tunnel core's one log file. Every line is
//   "TnLog 2019-10-12 08:05:09 [I] message\n"
// with the time at UTC+8 whatever the machine's zone, written whole under a
// lock with one write() and forced to storage at once, so that it survives a
// crash of the host process. Levels: [I] information, [D] debug, [E] error;
// there is no level filter. Before the first open and after close() lines are
// dropped silently.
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
    // Closes the file of the process-wide writer; later lines are lost.
    static void Close();

    // Bounds the log (0: no bound, the default): a line longer than
    // kMaxLineBytes is cut, and a line that would take the file past
    // maxFileBytes starts it over from empty.
    static void setMaxBytes(std::size_t maxFileBytes);
    static constexpr std::size_t kMaxLineBytes = 4096;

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

#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zkhelper {

// Length-prefixed texts on the helper's standard input. Secrets (the OpenVPN
// configuration with its key material, the credentials, the tunnel runner's
// configuration) travel this way, never as program arguments, which every
// local user can read.
//
// One frame is:
//
//     <length>\n<bytes>
//
// where <length> is the number of bytes in decimal ASCII (1 to 7 digits, no
// sign, no leading zero except for "0" itself) and <bytes> are exactly that
// many bytes, taken as they are (line feeds and any other byte included).
// Frames follow one another with nothing in between. The helper reads exactly
// the frames a command expects; the sender should then close its end.
//
//   ovConfig: two frames, the OpenVPN configuration, then the credentials
//             ("user\npassword\n"). Example for config "client\n" and user a,
//             password b:  "7\nclient\n4\na\nb\n"
//   start:    zero or one frame, the tunnel runner's configuration; end of
//             input before any byte means "no new configuration".
class InputFrames
{
public:
    static std::string encode(const std::vector<std::string> &frames);

    enum class State { Complete, NeedMore, Invalid };
    struct Parsed
    {
        State state = State::NeedMore;
        std::vector<std::string> frames;
        std::string error;
    };
    // Parses `count` frames from the start of data; maxSizes[i] bounds frame i.
    static Parsed parse(std::string_view data, const std::vector<std::size_t> &maxSizes);

    struct Read
    {
        bool ok = false;
        bool noInput = false; // end of input before any byte
        std::vector<std::string> frames;
        std::string error;
    };
    // Reads frames from fd until they are complete, the input ends, it turns
    // out malformed, or the timeout passes.
    static Read read(int fd, const std::vector<std::size_t> &maxSizes, std::chrono::milliseconds timeout);
};

} // namespace zkhelper

// The helper's standard-input frames: whatever the bytes, parsing never
// reads outside them, a complete parse gives frames within their bounds, and
// frames encoded again parse back to themselves.
#include "InputFrames.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::size_t> bounds{256 * 1024, 4096};
    const auto parsed = zkhelper::InputFrames::parse(input, bounds);
    if (parsed.state != zkhelper::InputFrames::State::Complete)
        return 0;
    if (parsed.frames.size() != bounds.size())
        std::abort();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (parsed.frames[i].size() > bounds[i])
            std::abort();
    }
    const auto again = zkhelper::InputFrames::parse(zkhelper::InputFrames::encode(parsed.frames), bounds);
    if (again.state != zkhelper::InputFrames::State::Complete || again.frames != parsed.frames)
        std::abort();
    return 0;
}

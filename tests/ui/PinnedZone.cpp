// Dates in these tests are read and written in one fixed zone and locale,
// whatever the machine is set to. This runs before main, so before anything
// reads the zone.
#include <cstdlib>
#include <ctime>

namespace {
const bool pinned = [] {
    setenv("TZ", "Asia/Shanghai", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    tzset();
    return true;
}();
} // namespace

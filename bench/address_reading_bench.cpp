// One reading of the machine (AddressRule::readMachine: interface
// addresses, every route with its next hops, of one moment) with many
// routes, as a machine with a full routing table or a large VPN's route
// set has them. The watcher of every tunnel makes a reading after each
// change of the machine, so a reading has to be over well before the next
// change comes.
//   ReadMachine/<routes>: one reading with that many routes on a veth link
//     (each through a gateway), in a network namespace of the program's own.
// Needs root (it makes the namespace); it says so and measures nothing
// otherwise.
#include <benchmark/benchmark.h>

#include "AddressRule.h"

#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

int g_routes = 0; // routes in the namespace so far

bool shell(const std::string &line)
{
    return std::system(line.c_str()) == 0;
}

// The routes 172.16.0.0/24, 172.16.1.0/24, ... up to count, through the
// gateway 10.200.0.2 of the link vbench0.
bool ensureRoutes(int count)
{
    if (count <= g_routes)
        return true;
    char path[] = "/tmp/address-reading-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    FILE *batch = fdopen(fd, "w");
    for (int i = g_routes; i < count; ++i)
        std::fprintf(batch, "route add 172.%d.%d.0/24 via 10.200.0.2 dev vbench0\n", 16 + i / 256, i % 256);
    std::fclose(batch);
    const bool ok = shell(std::string("ip -batch ") + path);
    unlink(path);
    if (ok)
        g_routes = count;
    return ok;
}

void ReadMachine(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root (a network namespace of its own)");
        return;
    }
    if (!ensureRoutes(static_cast<int>(state.range(0)))) {
        state.SkipWithError("cannot add the routes");
        return;
    }
    std::size_t routes = 0;
    for (auto _ : state) {
        std::string why;
        const auto machine = addressrule::AddressRule::readMachine({}, &why);
        if (!machine) {
            state.SkipWithError(why.c_str());
            return;
        }
        routes = machine->routes.size();
    }
    state.counters["routes"] = static_cast<double>(routes);
}

BENCHMARK(ReadMachine)->Arg(1000)->Arg(8000)->Arg(25000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The namespace is the main thread's, where the benchmarks run, and
    // the ip commands it starts inherit it.
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNET) != 0
            || !shell("ip link set lo up && ip link add vbench0 type veth peer name vbench1"
                      " && ip link set vbench1 up && ip link set vbench0 up && ip addr add 10.200.0.1/24 dev vbench0")) {
            std::fprintf(stderr, "cannot set up the network namespace\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

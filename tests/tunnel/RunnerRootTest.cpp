/*
 * Runs the runner program from its command line, as root, and judges it from outside: by exit
 * status, by whether utun7 exists in the test's namespace, and by the files in the runtime folder.
 * A test writes zk.conf into that folder and then calls start, which reads it; stop gets the same
 * folder and an interface name. The tests look at link and record straight after each call without
 * polling, so both commands must finish their work before they return.
 */
#include <gtest/gtest.h>

#include "KeyGen.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tunnel;

namespace {

// The runner program in a network namespace of its own, with a private
// runtime folder: start, stop, and the checks on what it reads.
class RunnerRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns with ns still empty, which tells TearDown that nothing was made.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: creates a network namespace and a TUN interface";
        // The process id keeps parallel test processes apart, but tests within one process reuse
        // the name, so TearDown must delete the namespace before the next SetUp.
        ns = "velto-runner-" + std::to_string(getpid());
        ASSERT_EQ(run("ip netns add " + ns), 0);
        run("ip netns exec " + ns + " ip link set lo up");
        char pattern[] = "/tmp/velto-runner-XXXXXX";
        dir = mkdtemp(pattern);
        chmod(dir.c_str(), 0700);
    }
    void TearDown() override
    {
        if (ns.empty())
            return;
        // Stop comes first because it works from the folder removed below; it ends a runner that a
        // half-failed test left.
        run(std::string(ZKPROVIDER_PATH) + " stop utun7 -d " + dir);
        run("ip netns del " + ns);
        std::filesystem::remove_all(dir);
    }

    static int run(const std::string &command)
    {
        int status = std::system((command + " >/dev/null 2>&1").c_str());
        // A status that is no normal exit becomes -1, so it can't pass for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // `extra` is spliced in before the closing brace and so must start with a comma:
    // ",\"is_iOS\":1" gives ...,"ts":N,"is_iOS":1}. The two keys come from different pairs, each
    // split at its comma.
    std::string config(const std::string &extra = "", const std::string &log = "")
    {
        std::string pair = KeyGen::priAndPubKey();
        std::string peer = KeyGen::priAndPubKey();
        return "{\"own_private\":\"" + pair.substr(0, pair.find(',')) + "\",\"their_public\":\""
            + peer.substr(peer.find(',') + 1) + "\",\"endpoint\":\"127.0.0.1:51820\",\"log_path\":\""
            + (log.empty() ? dir + "/tunnel.log" : log) + "\",\"device_type\":3,\"tun_name\":\"utun7\",\"ts\":"
            + std::to_string(std::time(nullptr) + 3600) + extra + "}";
    }

    void writeConfig(const std::string &text, mode_t mode = 0600)
    {
        std::string path = dir + "/zk.conf";
        std::filesystem::remove(path);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes and start reads it.
        std::ofstream(path) << text;
        // Set explicitly, since the mode at creation depends on the umask.
        chmod(path.c_str(), mode);
    }

    int start() { return run("ip netns exec " + ns + " " + ZKPROVIDER_PATH + " start -d " + dir + "/zk.conf"); }
    int stop(const std::string &name) { return run(std::string(ZKPROVIDER_PATH) + " stop " + name + " -d " + dir); }
    bool linkExists() { return run("ip netns exec " + ns + " ip link show utun7") == 0; }
    bool recordExists() { return std::filesystem::exists(dir + "/zkprovider.pid"); }

    std::string ns;
    std::string dir;
};

TEST_F(RunnerRoot, StartRunsTheTunnelAndStopEndsItLeavingNothing)
{
    writeConfig(config());
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(linkExists());
    EXPECT_TRUE(recordExists());
    // The interface takes no router advertisement from the peer.
    for (const char *setting : {"accept_ra", "autoconf"}) {
        // Read inside the namespace, as these settings belong to its own utun7.
        EXPECT_EQ(run("ip netns exec " + ns + " sh -c 'test \"$(cat /proc/sys/net/ipv6/conf/utun7/" + setting
                      + ")\" = 0'"),
                  0)
            << setting;
    }

    // Having nothing to stop under that name still counts as success.
    EXPECT_EQ(stop("utun3"), 0);
    EXPECT_TRUE(linkExists()) << "stop for another interface must leave this runner alone";

    EXPECT_EQ(stop("utun7"), 0);
    EXPECT_FALSE(linkExists());
    EXPECT_FALSE(recordExists());
    std::ifstream log(dir + "/tunnel.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("Closing"), std::string::npos);
}

TEST_F(RunnerRoot, AnExistingInterfaceOfThatNameIsNotTakenOver)
{
    // A device made this way persists with no process holding it.
    ASSERT_EQ(run("ip netns exec " + ns + " ip tuntap add dev utun7 mode tun"), 0);
    writeConfig(config());
    EXPECT_NE(start(), 0);
    EXPECT_FALSE(recordExists());
    EXPECT_TRUE(linkExists()); // still the persistent device, unused
    EXPECT_EQ(run("ip netns exec " + ns + " ip tuntap del dev utun7 mode tun"), 0);
}

TEST_F(RunnerRoot, WhatTheRunnerReadsIsCheckedStrictly)
{
    struct Row
    {
        const char *what;
        std::string config;
        mode_t mode = 0600;
    };
    // Apart from the last, each row changes one thing in a setup the first test starts with, so a
    // refusal is due to that change.
    for (const Row &row : std::vector<Row>{
             {"unknown key", config(",\"exec\":\"/bin/sh\"")},
             {"log outside the runtime folder", config("", "/etc/velto-runner-test.log")},
             {"log in a sub folder", config("", dir + "/../x.log")},
             {"log over a record of the helper's", config("", dir + "/ovpn.pid")},
             {"log without the .log ending", config("", dir + "/tunnel")},
             {"bad interface name", config(",\"tun_name\":\"eth0\"")}, // the later member wins
             {"mobile framing on a bare interface", config(",\"is_iOS\":1")},
             {"number out of range", config(",\"is_iOS\":300")},
             {"configuration others can read", config(), 0644},
             {"not JSON", "tun_name=utun7"},
         }) {
        SCOPED_TRACE(row.what);
        writeConfig(row.config, row.mode);
        EXPECT_NE(start(), 0);
        EXPECT_FALSE(linkExists());
        // These are the log paths named by rows above: a refused path must not even be created.
        EXPECT_FALSE(std::filesystem::exists("/etc/velto-runner-test.log"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/ovpn.pid"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/tunnel"));
    }
}

} // namespace

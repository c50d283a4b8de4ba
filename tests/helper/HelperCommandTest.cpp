/*
 * Runs the helper's commands in-process against a scratch folder and a FakeNetwork that notes the
 * calls it gets, then checks exit status, message, files and calls. A test hands words and
 * optional framed input to run(), which builds a new Helper each time, so what ovConfig leaves for
 * a later ovStart or ovStop passes through files. Small shell scripts written at the configured
 * runner paths play the runners. A table covers the shapes of command lines, and separate tests
 * follow what accepted commands do. The last test executes the built binary instead, for its check
 * of the parent process.
 */
#include "Helper.h"
#include "HelperTestSupport.h"
#include "InputFrames.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace zkhelper;
using namespace helpertest;

namespace {

// Ends with a newline because tests append directives to it, and because the stored file is
// expected to be this text followed directly by the auth-user-pass line.
const std::string kConfig = "client\ndev tun\nproto udp\nremote 198.51.100.10 1194\nroute 10.0.0.0 255.0.0.0 vpn_gateway\n";

// GoogleTest makes a new fixture object for each test, so the files and the recorded calls start
// empty every time. Within one test both carry over from one run() to the next.
class HelperCommands : public ::testing::Test
{
protected:
    ScratchDir scratch;
    // Built from scratch, so scratch has to stay declared above it: members are initialized in the
    // order of declaration.
    HelperConfig config = scratchConfig(scratch);
    FakeNetwork network;
    bool callerAllowed = true;

    // The caller check reads callerAllowed through this when the helper asks, so a test sets the
    // flag before calling. The input descriptor has to stay open until run() has returned.
    HelperResult run(const std::vector<std::string> &args, const std::string &input = {})
    {
        const int fd = inputFd(input);
        Helper helper(config, network, [this] { return callerAllowed; }, fd);
        HelperResult r = helper.run(args);
        close(fd);
        return r;
    }
    std::string runtime(const std::string &name) const { return config.runtimeFile(name); }
    // A file of the caller's current configuration unit.
    std::string unitFile(const std::string &name) const
    {
        // readlink writes no terminating zero. The zeroed array and the size less one leave the
        // last byte zero, so a target of up to 63 bytes is a valid string.
        char target[64] = {};
        // With no unit link the result is a path in a folder that no test here makes. The link is
        // read again at each call, so the same name can give another path after ovConfig or
        // ovStop.
        if (readlink(config.userFile(config.callerUid, "unit").c_str(), target, sizeof target - 1) <= 0)
            return config.userFile(config.callerUid, "no-unit/" + name);
        return config.userFile(config.callerUid, std::string(target) + "/" + name);
    }
};

// One row of the table. The defaults let a row stop after its status, which then means that no
// network call is expected and that a refusal leaves no runtime folder.
struct CommandCase
{
    std::vector<std::string> args;
    int status;
    std::vector<std::string> calls = {};
    bool refusedUnderTheLock = false; // refused for the caller's state, not for its shape
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing row would be shown as raw bytes instead of its words.
void PrintTo(const CommandCase &c, std::ostream *os) { *os << helpertest::printable(c.args); }

// Each row runs as a test with its own fixture, so no row sees files or calls left by an earlier
// one.
class CommandTable : public HelperCommands, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P(CommandTable, AcceptsTheRightShapeAndRefusesEverythingElseUntouched)
{
    const CommandCase &c = GetParam();
    const HelperResult r = run(c.args);
    EXPECT_EQ(r.exitStatus(), c.status) << r.message();
    // Compares the whole list, so an extra call fails as well as a missing one: deleteDNS has to
    // give exactly restoreDns, while an accepted ovStop has to give none here.
    EXPECT_EQ(network.calls, c.calls);
    if (c.status == ExitRefused) {
        EXPECT_FALSE(r.message().empty());
        if (!c.refusedUnderTheLock)
            EXPECT_FALSE(exists(config.runtimeDir)); // refused before anything was touched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandTable,
    ::testing::Values(
        // no command, unknown words, words in the wrong case or place
        CommandCase{{}, ExitRefused},
        CommandCase{{"help"}, ExitRefused},
        CommandCase{{"runcommand", "delete", "-net", "10.0.0.0"}, ExitRefused},
        CommandCase{{"RUNCOMMAND", "delete", "-net", "10.0.0.0"}, ExitRefused},
        CommandCase{{"delete", "runCommand"}, ExitRefused},
        CommandCase{{" runCommand", "delete", "-net", "10.0.0.0"}, ExitRefused},
        CommandCase{{"OvStop", "tun0", "down"}, ExitRefused},
        CommandCase{{"ovstart"}, ExitRefused},
        CommandCase{{"ovconfig"}, ExitRefused},
        CommandCase{{"setdns"}, ExitRefused},
        CommandCase{{"SetDNS"}, ExitRefused},
        CommandCase{{"deletedns"}, ExitRefused},
        CommandCase{{"clearroute"}, ExitRefused},
        CommandCase{{"Start"}, ExitRefused},
        CommandCase{{"STOP"}, ExitRefused},
        // runCommand
        // only a network a runner of the caller's was set to route (none here)
        CommandCase{{"runCommand", "delete", "-net", "10.0.0.0"}, ExitRefused, {}, true},
        // the default route only moves into the caller's own running tunnel
        // and back through the gateway it replaced (tested with a tunnel as root)
        CommandCase{{"runCommand", "delete", "-net", "0.0.0.0"}, ExitRefused, {}, true},
        CommandCase{{"runCommand", "add", "-net", "0.0.0.0", "10.8.0.6", "0.0.0.0"}, ExitRefused, {}, true},
        CommandCase{{"runCommand", "delete", "0.0.0.0"}, ExitRefused, {}, true},
        CommandCase{{"runCommand", "add", "default", "192.168.1.1"}, ExitRefused, {}, true},
        CommandCase{{"runCommand"}, ExitRefused},
        CommandCase{{"runCommand", "delete", "-net"}, ExitRefused},
        CommandCase{{"runCommand", "delete", "-net", "10.0.0.0", "10.0.0.1"}, ExitRefused},
        CommandCase{{"runCommand", "delete", "-net", "10.0.0.0; reboot"}, ExitRefused},
        CommandCase{{"runCommand", "-n", "flush"}, ExitRefused},
        CommandCase{{"runCommand", "add", "default", "-interface", "utun3"}, ExitRefused},
        CommandCase{{"runCommand", "add", "-net", "10.0.0.0", "10.8.0.6", "255.0.0.0"}, ExitRefused},
        // ovStop
        // no runner of the caller holds tun0 (and the fake network has no such link)
        CommandCase{{"ovStop", "tun0", "down"}, ExitOk},
        CommandCase{{"ovStop", "", "down"}, ExitOk},
        CommandCase{{"ovStop", "tun0"}, ExitRefused},
        CommandCase{{"ovStop"}, ExitRefused},
        CommandCase{{"ovStop", "tun0", "up"}, ExitRefused},
        CommandCase{{"ovStop", "tun0", "down", "extra"}, ExitRefused},
        CommandCase{{"ovStop", "-a", "down"}, ExitRefused},
        CommandCase{{"ovStop", "tun0;id", "down"}, ExitRefused},
        CommandCase{{"ovStop", "abcdefghijklmnop", "down"}, ExitRefused},
        // the tunnel runner's words (their right shapes are tested with a stand-in runner)
        CommandCase{{"start", "the config as an operand"}, ExitRefused},
        CommandCase{{"stop", "utun1"}, ExitRefused},
        // clearRoute
        // only through the caller's own tunnel: none runs here
        CommandCase{{"clearRoute"}, ExitRefused, {}, true},
        CommandCase{{"clearRoute", "10.32.1.1"}, ExitRefused},
        // ovStart, ovConfig (their right shapes have tests of their own)
        CommandCase{{"ovStart", "--config", "/tmp/evil.ovpn"}, ExitRefused},
        CommandCase{{"ovConfig", "client\n", "a\nb\n"}, ExitRefused},
        CommandCase{{"ovConfig", "client\n"}, ExitRefused},
        // setDNS, deleteDNS
        // only for the caller's own running tunnel: none runs here
        CommandCase{{"setDNS"}, ExitRefused, {}, true},
        CommandCase{{"setDNS", "1.1.1.1"}, ExitRefused},
        CommandCase{{"deleteDNS"}, ExitOk, {"restoreDns"}},
        CommandCase{{"deleteDNS", "empty"}, ExitRefused}));

TEST_F(HelperCommands, ARunFromAnotherProcessChangesNothing)
{
    // The three commands have accepted shapes, and the table has ovStop tun0 down succeed for an
    // allowed caller, so the status below can come only from the caller check.
    callerAllowed = false;
    for (const auto &args : std::vector<std::vector<std::string>>{{"setDNS"}, {"clearRoute"}, {"ovStop", "tun0", "down"}}) {
        const HelperResult r = run(args);
        EXPECT_EQ(r.exitStatus(), ExitCallerRefused);
    }
    EXPECT_TRUE(network.calls.empty());
    EXPECT_FALSE(exists(config.runtimeDir));
}

TEST_F(HelperCommands, OvConfigWritesBothFilesOwnerOnly)
{
    // Two frames in a fixed order: the configuration, then the credentials as a user line and a
    // password line.
    const HelperResult r = run({"ovConfig"}, InputFrames::encode({kConfig, "user\npass word\n"}));
    ASSERT_TRUE(r.isOk()) << r.message();
    // The helper adds the auth-user-pass line itself, with the full path of a.dat in the same
    // unit, so the runner reads the credentials stored beside its configuration.
    EXPECT_EQ(readFile(unitFile("c.ovpn")), kConfig + "auth-user-pass " + unitFile("a.dat") + "\n");
    EXPECT_EQ(readFile(unitFile("a.dat")), "user\npass word\n");
    EXPECT_EQ(fileMode(unitFile("c.ovpn")), 0600u);
    EXPECT_EQ(fileMode(unitFile("a.dat")), 0600u);
    EXPECT_EQ(fileMode(config.runtimeDir), 0700u);
    // An empty name gives the caller's own folder, which has to be closed to others just as the
    // runtime folder above it is.
    EXPECT_EQ(fileMode(config.userFile(config.callerUid, "")), 0700u);
}

TEST_F(HelperCommands, CredentialsNamingCommandWordsAreOnlyWritten)
{
    // Both credential lines are also command words; as data they must reach a.dat unchanged and
    // set off nothing on the network.
    ASSERT_TRUE(run({"ovConfig"}, InputFrames::encode({kConfig, "stop\nclearRoute\n"})).isOk());
    EXPECT_EQ(readFile(unitFile("a.dat")), "stop\nclearRoute\n");
    EXPECT_TRUE(network.calls.empty());
}

TEST_F(HelperCommands, OvConfigRefusesBadInputAndKeepsTheOldFiles)
{
    // A good configuration goes in first, so that the checks at the end can tell whether any
    // refused input replaced or damaged it.
    ASSERT_TRUE(run({"ovConfig"}, InputFrames::encode({kConfig, "u\ns3cr3t\n"})).isOk());
    const std::string before = readFile(unitFile("c.ovpn"));
    const std::vector<std::string> inputs{
        InputFrames::encode({kConfig + "up /tmp/x\n", "u\ns3cr3t\n"}),              // a directive that runs a program
        InputFrames::encode({"script-security 2\n" + kConfig, "u\ns3cr3t\n"}),      // scripts allowed
        InputFrames::encode({kConfig, "u\ns3cr3t\nup /tmp/x\n"}),                   // smuggled through the credentials
        InputFrames::encode({kConfig}),                                        // credentials missing
        "5\nclient",                                                           // cut short
        "",                                                                    // nothing
        "x\n"};                                                                // not a frame
    for (const std::string &input : inputs) {
        const HelperResult r = run({"ovConfig"}, input);
        EXPECT_EQ(r.exitStatus(), ExitRefused) << input.substr(0, 30);
        EXPECT_EQ(r.message().find("s3cr3t"), std::string::npos); // no secret in the message
    }
    // unitFile follows the unit link anew here, so this covers the link as well: it must still
    // lead to a unit with the old contents.
    EXPECT_EQ(readFile(unitFile("c.ovpn")), before);
    EXPECT_EQ(readFile(unitFile("a.dat")), "u\ns3cr3t\n");
}

TEST_F(HelperCommands, OvStopRemovesTheConfigurationAndCredentials)
{
    ASSERT_TRUE(run({"ovConfig"}, InputFrames::encode({kConfig, "u\np\n"})).isOk());
    // The path is taken before the stop because unitFile needs the link that ovStop removes. Asked
    // for afterwards, it would name the no-unit folder, and the check would pass even with the old
    // file still there.
    const std::string unit = unitFile("c.ovpn");
    ASSERT_TRUE(exists(unit));
    ASSERT_TRUE(run({"ovStop", "tun0", "down"}).isOk());
    EXPECT_FALSE(exists(unit));
    EXPECT_FALSE(exists(config.userFile(config.callerUid, "unit")));
}

// Fixes the order of the two checks: with both things missing the runner is reported, and the
// configuration is named only once a runner is there.
TEST_F(HelperCommands, OvStartNeedsAnInstalledRunnerAndAConfiguration)
{
    HelperResult r = run({"ovStart"});
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    EXPECT_EQ(r.message(), "OpenVPN runner not installed: " + config.ovRunner);
    writeScript(config.ovRunner, "exit 0\n");
    r = run({"ovStart"});
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    EXPECT_EQ(r.message(), "no OpenVPN configuration (send ovConfig first)");
}

TEST_F(HelperCommands, OvStartRefusesAStoredConfigurationThatWouldNotPassTheCheck)
{
    writeScript(config.ovRunner, "exit 0\n");
    ASSERT_TRUE(run({"ovConfig"}, InputFrames::encode({kConfig, "u\np\n"})).isOk());
    // Written straight into the stored file, past the check ovConfig makes. The same directive is
    // refused there, so ovStart has to check again what it is about to hand to the runner.
    writeFile(unitFile("c.ovpn"), readFile(unitFile("c.ovpn")) + "up /tmp/x\n", 0600);
    const HelperResult r = run({"ovStart"});
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    EXPECT_FALSE(exists(config.userFile(config.callerUid, "ovpn.pid")));
}

TEST_F(HelperCommands, TunnelRunnerCommandsFailClearlyWhenItIsAbsent)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"start"}, {"stop"}}) {
        const HelperResult r = run(args, InputFrames::encode({"cfg"}));
        EXPECT_EQ(r.exitStatus(), ExitFailed);
        EXPECT_EQ(r.message(), "tunnel runner not installed: " + config.tunnelRunner);
    }
    // The input carried a configuration, yet none may be stored: a missing runner has to be
    // noticed before zk.conf is written.
    EXPECT_FALSE(exists(config.userFile(config.callerUid, "zk.conf")));
}

TEST_F(HelperCommands, StartWritesTheConfigurationFromInputThenRunsTheRunner)
{
    const std::string calls = scratch.file("calls");
    // The script appends its arguments as one line for each start, so the file shows both how
    // often the runner ran and with what.
    writeScript(config.tunnelRunner, "echo \"$*\" >> " + calls + "\n");
    ASSERT_TRUE(run({"start"}, InputFrames::encode({"[Interface]\nPrivateKey = k\n"})).isOk());
    const std::string zk = config.userFile(config.callerUid, "zk.conf");
    EXPECT_EQ(readFile(zk), "[Interface]\nPrivateKey = k\n");
    EXPECT_EQ(fileMode(zk), 0600u);
    // Without input the runner starts with the configuration it has.
    ASSERT_TRUE(run({"start"}).isOk());
    EXPECT_EQ(readFile(zk), "[Interface]\nPrivateKey = k\n");
    const std::string line = "start -d " + zk + "\n";
    EXPECT_EQ(readFile(calls), line + line);
}

TEST_F(HelperCommands, StartReportsARunnerThatFailedOrHung)
{
    // This runner prints nothing, so the message falls back to the exit status. The next one
    // writes to standard error, and that text takes the place of the status.
    writeScript(config.tunnelRunner, "exit 3\n");
    HelperResult r = run({"start"});
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    EXPECT_EQ(r.message(), "tunnel runner: exit status 3");

    writeScript(config.tunnelRunner, "echo 'ZKProvider: log_path must name a file' >&2\nexit 1\n");
    r = run({"start"});
    EXPECT_EQ(r.message(), "tunnel runner: ZKProvider: log_path must name a file");

    // A runner that neither answers nor lets go of its streams is killed at
    // the bound and the start fails; the helper does not wait on what it left.
    const std::string pidFile = scratch.file("hung.pid");
    // The background sleep inherits the script's streams and keeps them open after the script is
    // killed, so a helper waiting for end of file would hang. Its process number goes to the file
    // for the clean-up below, and exec makes the script's own process the second sleep.
    writeScript(config.tunnelRunner, "sleep 300 &\necho $! > " + pidFile + "\nexec sleep 300\n");
    config.tunnelStartLimit = std::chrono::milliseconds(300);
    r = run({"start"});
    EXPECT_EQ(r.exitStatus(), ExitFailed);
    // The bound is given in whole seconds, rounded up: 300 ms reads as 1 s and not as 0 s.
    EXPECT_EQ(r.message(), "the tunnel runner did not answer within 1 s");
    // The background sleep is not the process the helper started, so the test ends it; otherwise
    // it could run on for up to 300 seconds.
    const pid_t left = static_cast<pid_t>(std::stol(readFile(pidFile)));
    kill(left, SIGKILL);
}

TEST_F(HelperCommands, StopAsksTheRunnerToStopTenInterfacesOfTheCallersFolderInOrder)
{
    const std::string calls = scratch.file("calls");
    // Every call exits with 1, as for an interface that has no tunnel. The stop must still go
    // through all ten and succeed.
    writeScript(config.tunnelRunner, "echo \"$*\" >> " + calls + "\nexit 1\n");
    ASSERT_TRUE(run({"stop"}).isOk());
    std::string expected;
    // The runner gets the caller's folder, u followed by the uid, so uid 1000 gives u1000 under
    // the runtime folder.
    const std::string folder = config.runtimeDir + "/u" + std::to_string(config.callerUid);
    for (int n = 1; n <= 10; ++n)
        expected += "stop utun" + std::to_string(n) + " -d " + folder + "\n";
    EXPECT_EQ(readFile(calls), expected);
}

TEST_F(HelperCommands, ReportLineIsOneLineOnStandardError)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Helper helper(config, network, [] { return true; }, -1);
    // The last operand holds a newline, which would split the report in two if it were copied into
    // the message as it is.
    EXPECT_EQ(helper.runAndReport({"runCommand", "delete", "-net", "10.0.0.0\nx"}, p[1]), ExitRefused);
    // The write end has to be closed before reading, or readToEnd would see no end of file and
    // wait out its second.
    close(p[1]);
    std::string text;
    readToEnd(p[0], &text, std::chrono::milliseconds(1000));
    close(p[0]);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("ZKHelper: runCommand: ", 0), 0u);
    // The first newline must also be the last character, which proves there is exactly one line
    // and that it is complete.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(ZKHelperBinary, RefusesAParentThatIsNotTheInstalledClient)
{
    // The child's parent is this test program and not the installed client, so the binary must
    // refuse even a well-formed setDNS. The 127 is returned only when the exec itself fails, which
    // keeps a missing binary apart from a refusal.
    const ChildRun run = runInChild(
        [] {
            execl(ZKHELPER_BINARY, ZKHELPER_BINARY, "setDNS", static_cast<char *>(nullptr));
            return 127;
        },
        {});
    EXPECT_EQ(run.status, ExitCallerRefused);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ZKHelper: not started by the installed client\n");
}

} // namespace

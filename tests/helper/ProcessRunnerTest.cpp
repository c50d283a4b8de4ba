/*
 * Runs real child processes and real pipes to check how output is split into lines, how programs
 * are started and how text is relayed. The splitting rules come first, because the line vectors of
 * the later results follow them. After the runs that wait and collect output come gated and
 * detached children, which the test itself has to reap with waitpid. The run deadline and the
 * environment belong to the whole test process, so a test that changes them puts them back.
 */
#include "HelperTestSupport.h"
#include "PipeRelay.h"
#include "ProcessRunner.h"
#include "RunnerControl.h"
#include "TextLines.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zkhelper;
using helpertest::ScratchDir;

namespace {

struct SplitCase
{
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
};


class TextLinesSplit : public ::testing::TestWithParam<SplitCase>
{
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. A failing case is then reported by its name instead of a dump of its bytes.
void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

TEST_P(TextLinesSplit, FollowsTheOutputLineRules)
{
    EXPECT_EQ(TextLines::split(GetParam().bytes), GetParam().lines);
}

// Newlines go at both ends, and what is left is cut at each LF. So "\n\r\nx\r\n" gives the one
// line "x", while in "a\r\nb" the CR is not at an end and stays in "a\r". Input that is not valid
// UTF-8 gives no lines at all, unlike empty input with its one empty line. The case names become
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLinesSplit,
    ::testing::Values(
        SplitCase{"innerEmptyLineKept", "a\n\nb\n", {"a", "", "b"}},
        SplitCase{"nothingGivesOneEmptyLine", "", {""}},
        SplitCase{"onlyNewlinesGiveOneEmptyLine", "\r\n\n", {""}},
        SplitCase{"newlinesTrimmedAtBothEnds", "\n\r\nx\r\n", {"x"}},
        SplitCase{"crInsideStaysWithItsLine", "a\r\nb", {"a\r", "b"}},
        SplitCase{"unicodeBreaksTrimmed", "\xe2\x80\xa8x\xc2\x85", {"x"}},
        SplitCase{"notUtf8GivesNoLines", std::string("a\xff\n", 3), {}},
        SplitCase{"overlongFormIsNotUtf8", std::string("\xc0\xaf", 2), {}},
        SplitCase{"surrogateIsNotUtf8", std::string("\xed\xa0\x80", 3), {}},
        SplitCase{"truncatedSequenceIsNotUtf8", std::string("ok\xe4\xb8", 4), {}},
        SplitCase{"multibyteTextKept", "\xe5\x8a\xa0\xe9\x80\x9f\n", {"\xe5\x8a\xa0\xe9\x80\x9f"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProcessRunner, CapturesBothStreamsApartWithExitStatus)
{
    const CommandResult r =
        ProcessRunner::runCommand("/bin/sh", {"-c", "printf 'a\\n\\nb\\n'; printf 'oops\\n' >&2; exit 7"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(r.errors, (std::vector<std::string>{"oops"}));
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.failureText(), "oops");
}

TEST(ProcessRunner, DrainsLargeOutputOnBothPipesWithoutDeadlock)
{
    // 1 MiB on each stream, written alternately: a runner that read one pipe
    // to its end before the other would block the child for ever.
    const CommandResult r = ProcessRunner::runCommand(
        "/bin/sh", {"-c", "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
                          "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.rawOutput.size(), 16u * 65536u);
    EXPECT_EQ(r.rawErrors.size(), 16u * 65536u);
    // One stream holds just o and the other just e, so a single foreign letter would show that the
    // two were mixed.
    EXPECT_EQ(r.rawOutput.find('e'), std::string::npos);
    EXPECT_EQ(r.rawErrors.find('o'), std::string::npos);
}

TEST(ProcessRunner, KeepsABoundedPartOfAHugeOutputAndStillReadsItToItsEnd)
{
    // 4 MiB on standard output: the child is never blocked, the helper keeps
    // the first part only.
    const CommandResult r = ProcessRunner::runCommand("/bin/sh", {"-c", "head -c 4194304 /dev/zero | tr '\\0' o; echo done >&2"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.rawOutput.size(), ProcessRunner::kMaxKeptOutput);
    EXPECT_EQ(r.rawErrors, "done\n");
}

TEST(ProcessRunner, OneRunDeadlineEndsEveryChildAndItsProcessGroup)
{
    const auto began = std::chrono::steady_clock::now();
    // The deadline is a point in time, not a duration for each run: the first child uses up the
    // 300 ms, and the second starts when it has passed. The bound of 60 s given to that one does
    // not extend it.
    ProcessRunner::setRunDeadline(began + std::chrono::milliseconds(300));
    // The child leaves a grandchild holding nothing; both end at the deadline.
    const CommandResult r = ProcessRunner::runCommand("/bin/sh", {"-c", "sleep 30 & exec sleep 30"});
    const CommandResult bounded = ProcessRunner::runBounded("/bin/sleep", {"30"}, std::chrono::seconds(60));
    // The deadline outlives the calls it was set for; left in place, it would end the children of
    // later tests in this process.
    ProcessRunner::setRunDeadline(std::nullopt);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(bounded.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST(ProcessRunner, ReportsAProgramThatCannotStart)
{
    const CommandResult r = ProcessRunner::runCommand("/nonexistent/tool", {"x"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.startError.find("/nonexistent/tool"), std::string::npos);
    EXPECT_FALSE(ProcessRunner::runCommandWithOutPipe("/nonexistent/tool", "x").started);
    EXPECT_FALSE(ProcessRunner::startDetached("/nonexistent/tool", {}).started);
}

TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell)
{
    const CommandResult r = ProcessRunner::runCommand("/bin/echo", {"$(id)", "a;b", "*"});
    ASSERT_TRUE(r.succeeded());
    // echo joins its arguments with single spaces. A shell would have run id, cut the command at
    // the semicolon and expanded the star.
    EXPECT_EQ(r.output, (std::vector<std::string>{"$(id) a;b *"}));
}

TEST(ProcessRunner, GivesChildrenOnlyTheFixedEnvironmentAndNoStrayDescriptors)
{
    setenv("VELTO_HELPER_TEST_LEAK", "1", 1);
    // A descriptor that is not close-on-exec, at a number no child opens by
    // itself, on a file with a name of its own: its target can only turn up
    // in the child's table when it was passed on.
    const int marker = memfd_create("velto-stray-marker", 0);
    ASSERT_GE(marker, 0);
    // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off on the copy,
    // so a plain exec would hand it on.
    const int stray = fcntl(marker, F_DUPFD, 200);
    ASSERT_GE(stray, 200);
    close(marker);
    const CommandResult env = ProcessRunner::runCommand("/usr/bin/env", {});
    const CommandResult fds = ProcessRunner::runCommand("/bin/ls", {"-l", "/proc/self/fd/"});
    // Both changes are undone before the checks, so an assertion that leaves the test early here
    // cannot pass them on to later tests.
    close(stray);
    unsetenv("VELTO_HELPER_TEST_LEAK");
    EXPECT_EQ(env.output, ProcessRunner::childEnvironment());
    ASSERT_TRUE(fds.succeeded()) << fds.failureText();
    EXPECT_EQ(fds.rawOutput.find("velto-stray-marker"), std::string::npos) << fds.rawOutput;
    // ls -l prints " 200 -> target"; the space in front keeps a longer number that ends in the
    // same digits from matching.
    EXPECT_EQ(fds.rawOutput.find(" " + std::to_string(stray) + " -> "), std::string::npos) << fds.rawOutput;
}

TEST(ProcessRunner, GatedChildStartsOnlyWhenReleasedWithItsStateReset)
{
    ScratchDir scratch;
    const std::string done = scratch.file("done");
    // The script writes three lines: its working folder, its pid and field 6 of its stat entry,
    // the session id. The last two are equal when it leads its own session.
    auto gated = ProcessRunner::startGated(
        "/bin/sh", {"-c", "pwd > " + done + "; echo $$ >> " + done + "; cut -d' ' -f6 /proc/$$/stat >> " + done});
    ASSERT_TRUE(gated.started);
    // Held: its program has not started (its command line is still ours).
    const std::string ours = helpertest::readFile("/proc/self/cmdline");
    EXPECT_EQ(helpertest::readFile("/proc/" + std::to_string(gated.pid) + "/cmdline"), ours);
    EXPECT_FALSE(helpertest::exists(done));
    ASSERT_TRUE(ProcessRunner::release(gated));
    int status = 0;
    ASSERT_EQ(waitpid(gated.pid, &status, 0), gated.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Working folder "/", and a session of its own (session id = its pid).
    const std::string pid = std::to_string(gated.pid);
    EXPECT_EQ(helpertest::readFile(done), "/\n" + pid + "\n" + pid + "\n");
}

TEST(ProcessRunner, AGateClosedWithoutReleaseStartsNothing)
{
    ScratchDir scratch;
    const std::string done = scratch.file("done");
    auto gated = ProcessRunner::startGated("/bin/sh", {"-c", ": > " + done});
    ASSERT_TRUE(gated.started);
    // The child is still there to be reaped after this, and its exit status 126 tells that it
    // ended without running the script.
    ProcessRunner::cancel(gated);
    int status = 0;
    ASSERT_EQ(waitpid(gated.pid, &status, 0), gated.pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 126);
    EXPECT_FALSE(helpertest::exists(done));
}

TEST(ProcessRunner, CaptureOutputReturnsStandardOutputText)
{
    EXPECT_EQ(ProcessRunner::captureOutput("/bin/sh", {"-c", "printf 'x\\ny'"}), "x\ny");
    // The octal 377 is the byte 0xff, which cannot occur in UTF-8: the result is empty text rather
    // than raw bytes.
    EXPECT_EQ(ProcessRunner::captureOutput("/bin/sh", {"-c", "printf '\\377'"}), "");
}

TEST(ProcessRunner, StartDetachedReturnsBeforeTheChildHasDoneAnything)
{
    ScratchDir scratch;
    const std::string gate = scratch.file("gate");
    const std::string done = scratch.file("done");
    // The child waits for a file that only appears after startDetached returned.
    const auto d = ProcessRunner::startDetached(
        "/bin/sh", {"-c", "while [ ! -e " + gate + " ]; do sleep 0.01; done; : > " + done});
    ASSERT_TRUE(d.started);
    EXPECT_FALSE(helpertest::exists(done));
    EXPECT_TRUE(RunnerControl::liveStartTime(d.pid).has_value());
    helpertest::writeFile(gate, "");
    int status = 0;
    ASSERT_EQ(waitpid(d.pid, &status, 0), d.pid);
    EXPECT_TRUE(helpertest::exists(done));
}

TEST(ProcessRunner, StartDetachedChildLeadsItsOwnSession)
{
    const auto d = ProcessRunner::startDetached("/bin/sleep", {"5"});
    ASSERT_TRUE(d.started);
    EXPECT_EQ(getsid(d.pid), d.pid);
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
}

TEST(PipeRelay, WritesOnceWhenTheReadTextContainsTheWord)
{
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    ASSERT_EQ(write(a[1], "xx ready yy", 11), 11);
    close(a[1]);
    EXPECT_TRUE(PipeRelay::writeWhenRead(a[0], b[1], "ready", "go"));
    close(b[1]);
    char buf[8] = {};
    EXPECT_EQ(read(b[0], buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "go");
    close(a[0]);
    close(b[0]);
}

TEST(PipeRelay, ReturnsFalseForNothingAnEmptyWordOrNonUtf8)
{
    // The third input contains the word, yet its one byte 0xff makes the whole text unusable. The
    // first writes zero bytes, so the reader meets just the end of the pipe.
    struct Case
    {
        std::string input, word;
    } cases[] = {{"", "ready"}, {"ready", ""}, {"ready\xff", "ready"}, {"other", "ready"}};
    for (const Case &c : cases) {
        int a[2], b[2];
        ASSERT_EQ(pipe(a), 0);
        ASSERT_EQ(pipe(b), 0);
        ASSERT_EQ(write(a[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        close(a[1]);
        EXPECT_FALSE(PipeRelay::writeWhenRead(a[0], b[1], c.word, "go")) << c.input;
        for (int fd : {a[0], b[0], b[1]})
            close(fd);
    }
}

TEST(PipeRelay, LoopRetriesAfterEachPauseUntilItWrites)
{
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    // Non-blocking, so that the read below fails at once instead of hanging when the loop has
    // written nothing.
    ASSERT_EQ(pipe2(b, O_NONBLOCK), 0);
    ASSERT_EQ(write(a[1], "ready", 5), 5);
    close(a[1]);
    int pauses = 0;
    // The first read finds the word: no pause at all.
    auto t = PipeRelay::loopRW(a[0], b[1], "ready", "go",
                               [&](std::chrono::milliseconds d, std::stop_token) {
                                   EXPECT_EQ(d.count(), 1000);
                                   ++pauses;
                               });
    // No stop is requested: the join returns because the loop ends by itself after its write. It
    // also lets the plain int be read here without a race.
    t.join();
    EXPECT_EQ(pauses, 0);
    char buf[4] = {};
    EXPECT_EQ(read(b[0], buf, sizeof buf), 2);

    // An ended pipe without the word: the loop pauses and tries again until stopped.
    int c[2];
    ASSERT_EQ(pipe(c), 0);
    close(c[1]);
    std::atomic<int> tries{0};
    auto u = PipeRelay::loopRW(c[0], b[1], "ready", "go", [&](std::chrono::milliseconds, std::stop_token st) {
        // The third pause lasts until the stop, which holds the count at exactly 3. If it returned
        // at once, a fourth try could begin before the stop is requested.
        if (++tries == 3)
            while (!st.stop_requested())
                std::this_thread::yield();
    });
    while (tries < 3)
        std::this_thread::yield();
    u.request_stop();
    u.join();
    EXPECT_EQ(tries.load(), 3);
    for (int fd : {a[0], b[0], b[1], c[0]})
        close(fd);
}

} // namespace

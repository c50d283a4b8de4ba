/*
 * Checks the helper's rules for files and processes against real files in a scratch folder and
 * real children. Folders come first: modes, links, atomic and in-place writes, and the lock. The
 * resolv.conf tests then apply DNS servers, which saves a record in the state folder, and restore
 * from that record; some decode it, alter it and write it back to stand for a reboot or another
 * namespace. The runner tests record a child they started and check that it is found, ended or
 * passed over, while teardown kills and reaps what is left.
 */
#include "CallerCheck.h"
#include "HelperTestSupport.h"
#include "HelperResult.h"
#include "HelperLock.h"
#include "ResolvConfStore.h"
#include "RunnerControl.h"
#include "ProcessRunner.h"
#include "SecureDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <functional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

using namespace zkhelper;
using namespace helpertest;

namespace {

// The folder iterator gives names in no fixed order, so they are sorted before a test compares
// them.
std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SecureDir, PrivateFolderIsCreatedOrTightenedTo0700)
{
    ScratchDir scratch;
    std::string why;
    ASSERT_TRUE(SecureDir::openPrivate(scratch.file("run"), &why)) << why;
    EXPECT_EQ(fileMode(scratch.file("run")), 0700u);
    // The folder now exists with looser rights; opening it again has to take them back to 0700,
    // not accept or refuse it as found.
    chmod(scratch.file("run").c_str(), 0755);
    ASSERT_TRUE(SecureDir::openPrivate(scratch.file("run"), &why)) << why;
    EXPECT_EQ(fileMode(scratch.file("run")), 0700u);
}

TEST(SecureDir, PrivateFolderMayNotBeALink)
{
    ScratchDir scratch;
    mkdir(scratch.file("elsewhere").c_str(), 0700);
    // The target is itself a 0700 folder, so the refusal is due to the link and not to the rights
    // behind it.
    symlink(scratch.file("elsewhere").c_str(), scratch.file("run").c_str());
    std::string why;
    EXPECT_FALSE(SecureDir::openPrivate(scratch.file("run"), &why));
    EXPECT_FALSE(why.empty());
}

TEST(SecureDir, AtomicWritesGiveExactlyTheModeAsked)
{
    ScratchDir scratch;
    // With a zero umask no bits are masked away, so 0600 has to come from the write itself. The
    // umask belongs to the whole process and is put back below.
    const mode_t old = umask(0);
    auto dir = SecureDir::openPrivate(scratch.file("run"), nullptr);
    ASSERT_TRUE(dir);
    std::string why;
    EXPECT_TRUE(dir->writeAtomic("c.ovpn", "secret\n", 0600, &why)) << why;
    umask(old);
    EXPECT_EQ(fileMode(scratch.file("run/c.ovpn")), 0600u);
    EXPECT_EQ(readFile(scratch.file("run/c.ovpn")), "secret\n");
    // Replacing keeps the mode asked, whatever the old file had.
    chmod(scratch.file("run/c.ovpn").c_str(), 0644);
    EXPECT_TRUE(dir->writeAtomic("c.ovpn", "new", 0600, &why)) << why;
    EXPECT_EQ(fileMode(scratch.file("run/c.ovpn")), 0600u);
    EXPECT_EQ(readFile(scratch.file("run/c.ovpn")), "new");
    EXPECT_EQ(entries(scratch.file("run")), std::vector<std::string>{"c.ovpn"}); // no temporary left
}

TEST(SecureDir, AtomicWriteReplacesALinkInsteadOfWritingThroughIt)
{
    ScratchDir scratch;
    auto dir = SecureDir::openPrivate(scratch.file("run"), nullptr);
    ASSERT_TRUE(dir);
    writeFile(scratch.file("victim"), "untouched", 0644);
    symlink(scratch.file("victim").c_str(), scratch.file("run/a.dat").c_str());
    std::string why;
    EXPECT_TRUE(dir->writeAtomic("a.dat", "u\np\n", 0600, &why)) << why;
    EXPECT_EQ(readFile(scratch.file("victim")), "untouched");
    // lstat looks at the name itself; stat would follow a link left in place and report the victim
    // as a regular file.
    struct stat st {};
    ASSERT_EQ(lstat(scratch.file("run/a.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(scratch.file("run/a.dat")), "u\np\n");
}

TEST(SecureDir, ReadsNoFileThroughALink)
{
    ScratchDir scratch;
    auto dir = SecureDir::openPrivate(scratch.file("run"), nullptr);
    ASSERT_TRUE(dir);
    writeFile(scratch.file("victim"), "x", 0644);
    symlink(scratch.file("victim").c_str(), scratch.file("run/c.ovpn").c_str());
    std::string why;
    EXPECT_FALSE(dir->readFile("c.ovpn", 100, &why));
}

TEST(SecureDir, InPlaceWriteKeepsTheFileAndTruncates)
{
    ScratchDir scratch;
    writeFile(scratch.file("f"), "a much longer old text", 0644);
    struct stat before {};
    stat(scratch.file("f").c_str(), &before);
    auto dir = SecureDir::openExisting(scratch.path(), nullptr);
    ASSERT_TRUE(dir);
    std::string why;
    // The inode must stay, so that whoever has the file open sees the new text. The new text is
    // shorter on purpose: without truncation the old tail would remain and the file would read
    // "shorth longer old text".
    EXPECT_TRUE(dir->writeInPlace("f", "short", &why)) << why;
    struct stat after {};
    stat(scratch.file("f").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(scratch.file("f")), "short");
}

TEST(HelperLock, SecondHolderWaitsAndGivesUpAtItsBound)
{
    ScratchDir scratch;
    auto dir = SecureDir::openPrivate(scratch.file("run"), nullptr);
    ASSERT_TRUE(dir);
    std::string why;
    auto first = HelperLock::acquire(*dir, "lock", std::chrono::milliseconds(100), &why);
    ASSERT_TRUE(first) << why;
    // flock locks belong to the open file: a second open of the same file conflicts.
    EXPECT_FALSE(HelperLock::acquire(*dir, "lock", std::chrono::milliseconds(50), &why));
    EXPECT_EQ(why, "another helper run is still busy");
    first.reset();
    EXPECT_TRUE(HelperLock::acquire(*dir, "lock", std::chrono::milliseconds(50), &why));
}

// The members depend on their order: config needs the scratch folder, and store is built from the
// finished config. resolvConf points into the scratch folder, so the system's own file is not
// touched. The caller uid of 1000 is what the records show as their owner.
class ResolvConfStoreTest : public ::testing::Test
{
protected:
    ScratchDir scratch;
    HelperConfig config = [this] {
        HelperConfig c = scratchConfig(scratch);
        c.resolvConf = scratch.file("etc/resolv.conf");
        c.callerUid = 1000;
        return c;
    }();
    ResolvConfStore store{config};
    void SetUp() override { mkdir(scratch.file("etc").c_str(), 0755); }
    // Full paths of the saved records, in sorted order. A missing state folder counts as no
    // records, because the iterator in entries would throw on it.
    std::vector<std::string> records() const
    {
        std::vector<std::string> r;
        if (!exists(config.stateDir))
            return r;
        for (const std::string &n : entries(config.stateDir))
            if (n.rfind("resolv-", 0) == 0)
                r.push_back(config.stateDir + "/" + n);
        return r;
    }
};

TEST_F(ResolvConfStoreTest, RegularFileIsRestoredByteForByteWithItsMode)
{
    // The CR before the LF, the comment and the missing final newline could each be lost by code
    // that saved parsed lines instead of bytes.
    const std::string original = "# odd\r\nsearch example.org\nnameserver 192.0.2.53\noptions ndots:2"; // no final LF
    writeFile(scratch.file("etc/resolv.conf"), original, 0640);
    ASSERT_TRUE(store.apply({"8.8.8.8", "8.8.4.4"}).isOk());
    const std::string during = readFile(scratch.file("etc/resolv.conf"));
    EXPECT_NE(during.find("nameserver 8.8.8.8\nnameserver 8.8.4.4\n"), std::string::npos);
    EXPECT_NE(during.find("search example.org\n"), std::string::npos);
    EXPECT_EQ(during.find("192.0.2.53"), std::string::npos);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(fileMode(records()[0]), 0600u);
    EXPECT_EQ(fileMode(config.stateDir), 0700u);
    // A second setDNS keeps the first record.
    ASSERT_TRUE(store.apply({"8.8.8.8", "8.8.4.4"}).isOk());
    // Saving again at this point would take the helper's own text for the original and lose the
    // real one.
    EXPECT_EQ(records().size(), 1u);
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), original);
    EXPECT_EQ(fileMode(scratch.file("etc/resolv.conf")), 0640u);
    EXPECT_TRUE(records().empty());
}

TEST_F(ResolvConfStoreTest, TheRecordNamesTheFileAndTheNamespacesItCameFrom)
{
    writeFile(scratch.file("etc/resolv.conf"), "nameserver 192.0.2.53\n", 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    ASSERT_EQ(records().size(), 1u);
    const auto r = ResolvConfStore::decode(readFile(records()[0]));
    ASSERT_TRUE(r);
    struct stat st {};
    ASSERT_EQ(stat(scratch.file("etc/resolv.conf").c_str(), &st), 0);
    // The file is looked up after apply, so the record names the file that now carries the
    // helper's text, which is the one restore has to recognise.
    EXPECT_EQ(r->device, st.st_dev);
    EXPECT_EQ(r->inode, st.st_ino);
    ASSERT_EQ(stat("/proc/self/ns/mnt", &st), 0);
    EXPECT_EQ(r->mountNs, st.st_ino);
    ASSERT_EQ(stat("/proc/self/ns/net", &st), 0);
    EXPECT_EQ(r->netNs, st.st_ino);
    EXPECT_EQ(r->owner, 1000u);
    EXPECT_EQ(r->payload, "nameserver 192.0.2.53\n");
}

TEST_F(ResolvConfStoreTest, AfterARebootTheRecordIsFoundByTheFileAndRestored)
{
    const std::string original = "nameserver 192.0.2.53\n";
    writeFile(scratch.file("etc/resolv.conf"), original, 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    // As after a reboot: another boot id and namespace ids nobody has now.
    auto r = ResolvConfStore::decode(readFile(records()[0]));
    ASSERT_TRUE(r);
    r->boot = "00000000-0000-0000-0000-000000000000";
    // Device and inode stay as they were. They still match the file, and that is enough for
    // restore to accept the record.
    r->mountNs = 1;
    r->netNs = 2;
    writeFile(records()[0], ResolvConfStore::encode(*r), 0600);
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), original);
    EXPECT_TRUE(records().empty());
}

TEST_F(ResolvConfStoreTest, TheHelpersOwnTextIsNeverSavedAsTheOriginal)
{
    // The record is gone (an older helper kept it in /run) while the file
    // still holds the helper's text: what comes back is that text without
    // its mark, never a file without servers.
    writeFile(scratch.file("etc/resolv.conf"),
              ResolvConfStore::compose("search lan\nnameserver 192.0.2.53\n", {"8.8.8.8", "8.8.4.4"}), 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8", "8.8.4.4"}).isOk());
    const auto r = ResolvConfStore::decode(readFile(records()[0]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, "nameserver 8.8.8.8\nnameserver 8.8.4.4\nsearch lan\n");
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), "nameserver 8.8.8.8\nnameserver 8.8.4.4\nsearch lan\n");
}

// A file an earlier helper wrote, under its own first line, is still the
// helper's: its original comes back, and with its record lost it is never
// taken for the original.
TEST_F(ResolvConfStoreTest, AFileWrittenByAnEarlierHelperIsStillTheHelpers)
{
    // This first line differs from the one compose writes. Both have to be recognised as the
    // helper's, with a record and without one.
    const std::string earlier =
        "# Written by ZKHelper while the tunnel is up; the previous file returns when it goes down.\n";
    const std::string original = "nameserver 192.0.2.53\n";
    writeFile(scratch.file("etc/resolv.conf"), original, 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    {
        // The same file, as the earlier helper wrote it.
        std::ofstream out(scratch.file("etc/resolv.conf"), std::ios::trunc);
        // Truncating keeps the inode, so the record still matches. The end of the scope closes the
        // stream, which flushes the text before restore looks at the file.
        out << earlier << "nameserver 8.8.8.8\n";
    }
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), original);

    // The restore above has used up the record, so this apply meets the helper's text with no
    // original saved.
    writeFile(scratch.file("etc/resolv.conf"), earlier + "nameserver 8.8.8.8\nsearch lan\n", 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    const auto r = ResolvConfStore::decode(readFile(records()[0]));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, "nameserver 8.8.8.8\nsearch lan\n");
}

TEST_F(ResolvConfStoreTest, TheRecordFollowsTheLatestTunnelAndKeepsTheOriginal)
{
    const std::string original = "nameserver 192.0.2.53\n";
    writeFile(scratch.file("etc/resolv.conf"), original, 0644);
    HelperConfig other = config;
    other.callerUid = config.callerUid + 1;
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    // Another user's setDNS (its tunnel is the live one now) takes the
    // record over; the original stays the one saved first.
    ASSERT_TRUE(ResolvConfStore(other).apply({"8.8.8.8"}).isOk());
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(ResolvConfStore::decode(readFile(records()[0]))->owner, other.callerUid);
    const std::string during = readFile(scratch.file("etc/resolv.conf"));
    // The list names the users whose tunnels are running. The owner, 1001, is in it, so user 1000
    // is refused; the same list does not hold back 1001 itself further down.
    EXPECT_EQ(store.restore({other.callerUid}).exitStatus(), ExitRefused);
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), during);
    ASSERT_TRUE(ResolvConfStore(other).restore({other.callerUid}).isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), original);
}

TEST_F(ResolvConfStoreTest, ARecordOfAnotherNamespacesFileIsNeitherUsedNorRestored)
{
    const std::string original = "nameserver 192.0.2.53\n";
    writeFile(scratch.file("etc/resolv.conf"), original, 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    auto r = ResolvConfStore::decode(readFile(records()[0]));
    ASSERT_TRUE(r);
    // Made in another network namespace of this boot, of the file that
    // namespace sees (another one: the same file would be restored).
    r->netNs += 1;
    r->inode += 1;
    writeFile(records()[0], ResolvConfStore::encode(*r), 0600);
    const std::string during = readFile(scratch.file("etc/resolv.conf"));
    // Passing over the record counts as success, not as an error, and the record stays for the
    // namespace it belongs to.
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), during);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(ResolvConfStoreTest, ItsOwnerRestoresItAndAnyoneOnceTheOwnersTunnelEnded)
{
    writeFile(scratch.file("etc/resolv.conf"), "nameserver 192.0.2.53\n", 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    HelperConfig other = config;
    other.callerUid = 1001;
    const std::string during = readFile(scratch.file("etc/resolv.conf"));
    // While the owner's tunnel runs, only the owner.
    EXPECT_EQ(ResolvConfStore(other).restore({config.callerUid}).exitStatus(), ExitRefused);
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), during);
    // An empty list means that the owner's tunnel has ended, and then another user may restore
    // too.
    ASSERT_TRUE(ResolvConfStore(other).restore({}).isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), "nameserver 192.0.2.53\n");
    EXPECT_TRUE(records().empty());
}

TEST_F(ResolvConfStoreTest, AFileReplacedSinceIsLeftAsItIs)
{
    writeFile(scratch.file("etc/resolv.conf"), "nameserver 192.0.2.53\n", 0644);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    writeFile(scratch.file("etc/resolv.conf.new"), "nameserver 192.0.2.99\n", 0644);
    // The rename puts a different inode under the name. The record no longer fits it, so restore
    // drops the record and keeps the newer file.
    rename(scratch.file("etc/resolv.conf.new").c_str(), scratch.file("etc/resolv.conf").c_str());
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), "nameserver 192.0.2.99\n");
    EXPECT_TRUE(records().empty());
}

TEST_F(ResolvConfStoreTest, LinkIsPutBackAsTheSameLinkAndItsTargetNeverWritten)
{
    writeFile(scratch.file("target.conf"), "nameserver 192.0.2.1\n", 0644);
    // The target is relative to the folder etc, so the link's text has to be saved as written; a
    // resolved path would reach the same file but make another link.
    symlink("../target.conf", scratch.file("etc/resolv.conf").c_str());
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    EXPECT_EQ(readFile(scratch.file("target.conf")), "nameserver 192.0.2.1\n");
    ASSERT_TRUE(store.restore().isOk());
    char target[64] = {};
    ASSERT_GT(readlink(scratch.file("etc/resolv.conf").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../target.conf");
}

TEST_F(ResolvConfStoreTest, MissingFileIsMissingAgainAfterRestore)
{
    // No file was written first, so what has to be saved is that there was none, and restore must
    // delete what apply made.
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    EXPECT_TRUE(exists(scratch.file("etc/resolv.conf")));
    ASSERT_TRUE(store.restore().isOk());
    EXPECT_FALSE(exists(scratch.file("etc/resolv.conf")));
}

TEST_F(ResolvConfStoreTest, RestoreWithoutARecordChangesNothing)
{
    writeFile(scratch.file("etc/resolv.conf"), "nameserver 192.0.2.1\n", 0644);
    EXPECT_TRUE(store.restore().isOk());
    EXPECT_EQ(readFile(scratch.file("etc/resolv.conf")), "nameserver 192.0.2.1\n");
}

TEST_F(ResolvConfStoreTest, OldTemporaryFilesOfTheSharedFolderAreSwept)
{
    writeFile(scratch.file("etc/resolv.conf"), "nameserver 192.0.2.1\n", 0644);
    const std::string old = scratch.file("etc/.resolv.conf.tmp-0123456789abcdef");
    const std::string fresh = scratch.file("etc/.resolv.conf.tmp-fedcba9876543210");
    const std::string other = scratch.file("etc/.hosts.tmp-0123456789abcdef");
    for (const std::string &f : {old, fresh, other})
        writeFile(f, "x", 0600);
    // Access and modification time are both set to 1000 seconds after the epoch, so age separates
    // old from fresh. The third file gets that age too and is spared for its name.
    const timespec longAgo[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, old.c_str(), longAgo, 0);
    utimensat(AT_FDCWD, other.c_str(), longAgo, 0);
    ASSERT_TRUE(store.apply({"8.8.8.8"}).isOk());
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(fresh)); // may be another program's write under way
    EXPECT_TRUE(exists(other)); // not a file the helper writes
}

TEST(ResolvConfStore, ComposeKeepsSearchDomainAndOptionsOnly)
{
    // The new servers come first, then the search, domain and options lines in their old order.
    // The nameserver and sortlist lines of the input are dropped.
    EXPECT_EQ(ResolvConfStore::compose("nameserver 1.1.1.1\nsearch a b\ndomain c\noptions x\nsortlist 1.2.3.4\n",
                                       {"8.8.8.8"}),
              "# Written by ZKHelper for its tunnel's DNS (setDNS); the previous file comes back at deleteDNS, not"
              " when the tunnel goes down.\n"
              "nameserver 8.8.8.8\nsearch a b\ndomain c\noptions x\n");
}

// Sets up a runtime folder with one user folder, u1000, in which the tests put their records. user
// is opened through dir, so dir has to be declared before it. Children are collected in a list, so
// that they are ended after the test whatever its outcome.
class RunnerControlTest : public ::testing::Test
{
protected:
    ScratchDir scratch;
    std::optional<SecureDir> dir = SecureDir::openPrivate(scratch.file("run"), nullptr);
    std::optional<SecureDir> user = dir->openPrivateChild("u1000", true, nullptr);
    RunnerControl control{scratch.file("run"), "ovpn.pid", {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}};
    std::vector<pid_t> children;

    // With sh -c the word after the script becomes $0 and the entries of more follow from $1 on,
    // so they show in the command line of the process. EXPECT is used because ASSERT cannot leave
    // a function that returns a value.
    pid_t startChild(const std::string &script, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args{"-c", script, "sh"};
        args.insert(args.end(), more.begin(), more.end());
        const auto d = ProcessRunner::startDetached("/bin/sh", args);
        EXPECT_TRUE(d.started);
        children.push_back(d.pid);
        return d.pid;
    }
    // Waiting after the kill reaps the child. A test that has reaped a pid itself must take it out
    // of the list, or the signal could reach another process that got the number.
    void TearDown() override
    {
        for (pid_t p : children) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
};

TEST_F(RunnerControlTest, FindsTheRecordedRunnerAndEndsIt)
{
    const pid_t pid = startChild("exec sleep 30");
    ASSERT_TRUE(RunnerControl::writeRecord(*user, "ovpn.pid", pid, "unit.0123456789abcdef").isOk());
    EXPECT_EQ(fileMode(scratch.file("run/u1000/ovpn.pid")), 0600u);
    const auto live = control.liveRunners(*dir);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].pid, pid);
    // The text of a record holds pid, start time and unit but no uid; that comes from the name of
    // the folder, u1000.
    EXPECT_EQ(live[0].uid, 1000u);
    EXPECT_EQ(live[0].unit, "unit.0123456789abcdef");
    EXPECT_TRUE(control.end(live).isOk());
    // The child is still a zombie here, as teardown has not reaped it yet, so liveStartTime has to
    // count an ended process as gone even while its pid exists.
    EXPECT_FALSE(RunnerControl::liveStartTime(pid).has_value());
    EXPECT_TRUE(control.liveRunners(*dir).empty());
}

TEST_F(RunnerControlTest, OnlyTheHelpersRecordsMakeARunner)
{
    // A process naming a unit of the runtime folder in its arguments is no
    // runner: whatever a process shows of itself counts for nothing.
    const std::string config = scratch.file("run/u1001/unit.00000000000000ff/c.ovpn");
    const pid_t pid = startChild("while :; do sleep 0.05; done", {"--config", config});
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(control.liveRunners(*dir).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Recorded, it is one; with the runner's program named, only while it
    // runs that program.
    ASSERT_TRUE(RunnerControl::writeRecord(*user, "ovpn.pid", pid, "unit.00000000000000ff").isOk());
    ASSERT_EQ(control.liveRunners(*dir).size(), 1u);
    EXPECT_EQ(control.liveRunners(*dir)[0].pid, pid);
    // The process is a shell, so naming another program has to hide it although its pid and start
    // time are right.
    const RunnerControl strict{scratch.file("run"), "ovpn.pid", {}, "/usr/sbin/openvpn"};
    EXPECT_TRUE(strict.liveRunners(*dir).empty());
    // /bin/sh may be a link to a shell of another name, so the path is taken from the running
    // process.
    const RunnerControl shell{scratch.file("run"), "ovpn.pid", {}, CallerCheck::executableOf(pid)};
    EXPECT_EQ(shell.liveRunners(*dir).size(), 1u);
}

TEST_F(RunnerControlTest, KillsARunnerThatIgnoresTermination)
{
    // The first bound is the wait after SIGTERM, which this runner is sure to use up, so it is cut
    // from 2000 to 100 ms.
    RunnerControl quick{scratch.file("run"), "ovpn.pid", {std::chrono::milliseconds(100), std::chrono::milliseconds(2000)}};
    const std::string ready = scratch.file("ready");
    const pid_t pid = startChild("trap '' TERM; : > " + ready + "; while :; do sleep 0.05; done");
    // The runner ignores SIGTERM from the moment the ready file exists.
    while (!exists(ready))
        std::this_thread::yield();
    ASSERT_TRUE(RunnerControl::writeRecord(*user, "ovpn.pid", pid, "unit.0123456789abcdef").isOk());
    EXPECT_TRUE(quick.end(quick.liveRunners(*dir)).isOk());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    children.clear();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(RunnerControlTest, NeverTakesAProcessThatOnlyReusedThePid)
{
    const pid_t pid = startChild("exec sleep 30");
    const auto start = RunnerControl::liveStartTime(pid);
    ASSERT_TRUE(start);
    // A record of the same pid with another start time is a runner that is gone.
    writeFile(scratch.file("run/u1000/ovpn.pid"),
              std::to_string(pid) + " " + std::to_string(*start + 1) + " unit.0123456789abcdef\n", 0600);
    // One off in the start time is enough: pid and start time together name a process, the pid
    // alone does not.
    EXPECT_TRUE(control.liveRunners(*dir).empty());
}

// A process waiting for events (in poll, select or epoll, as an OpenVPN
// runner does once its tunnel is set up) is told from one that runs, sleeps
// or waits for anything else.
TEST_F(RunnerControlTest, TellsAProcessWaitingForEventsFromOneDoingAnythingElse)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The child leaves with _exit, so it does not run exit handlers and static destructors copied
    // from the test process, nor go on with the test itself.
    const auto child = [this](const std::function<void()> &body) {
        const pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        children.push_back(pid);
        return pid;
    };
    const std::vector<pid_t> waiting{
        child([] { poll(nullptr, 0, -1); }),
        child([] { select(0, nullptr, nullptr, nullptr, nullptr); }),
        child([] {
            epoll_event event{};
            epoll_wait(epoll_create1(0), &event, 1, -1);
        }),
    };
    // One reads from a pipe that gets no data, one pauses and one spins. The volatile counter
    // keeps the compiler from dropping the endless loop.
    const std::vector<pid_t> other{
        child([&p] {
            char c;
            (void)!read(p[0], &c, 1);
        }),
        child([] { pause(); }),
        child([] {
            volatile unsigned spin = 0;
            for (;;)
                spin = spin + 1;
        }),
    };
    for (pid_t pid : waiting) {
        bool seen = false;
        // The child may not have reached its call yet, so it gets up to 5000 looks, about 5 s.
        for (int i = 0; i < 5000 && !seen; ++i) {
            seen = RunnerControl::waitsForEvents(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(seen) << pid;
    }
    // These must not pass as waiting for events at whatever moment they are looked at, so one
    // wrong answer in 100 rounds fails the test.
    for (int i = 0; i < 100; ++i) {
        for (pid_t pid : other)
            EXPECT_FALSE(RunnerControl::waitsForEvents(pid)) << pid;
    }
    EXPECT_FALSE(RunnerControl::waitsForEvents(-1));
    close(p[0]);
    close(p[1]);
}

TEST(RunnerControl, UnitPathsNameTheirUserAndUnit)
{
    unsigned uid = 0;
    std::string unit;
    EXPECT_TRUE(RunnerControl::parseUnitPath("/run/velto", "/run/velto/u1000/unit.0123456789abcdef/c.ovpn", &uid, &unit));
    EXPECT_EQ(uid, 1000u);
    EXPECT_EQ(unit, "unit.0123456789abcdef");
    // In turn: g is not a hex digit, the uid has a leading zero, the root merely shares its first
    // letters, no file follows the unit, there is one folder too many, and the uid does not fit
    // into 32 bits.
    for (const char *bad : {"/run/velto/u1000/unit.0123456789abcdeg/c.ovpn", "/run/velto/u01000/unit.0123456789abcdef/c.ovpn",
                            "/run/veltox/u1000/unit.0123456789abcdef/c.ovpn", "/run/velto/u1000/unit.0123456789abcdef",
                            "/run/velto/u1000/unit.0123456789abcdef/x/c.ovpn", "/run/velto/u99999999999/unit.0123456789abcdef/c"})
        EXPECT_FALSE(RunnerControl::parseUnitPath("/run/velto", bad, &uid, &unit)) << bad;
}

TEST(RunnerControl, TrustsOnlyProperlyOwnedExecutables)
{
    ScratchDir scratch;
    writeScript(scratch.file("good"), "exit 0\n");
    // Mode 0757 can be executed but also lets others write, and 0644 below cannot be executed at
    // all, so each of the two files breaks one condition.
    writeFile(scratch.file("writable"), "#!/bin/sh\n", 0757);
    writeFile(scratch.file("plain"), "x", 0644);
    std::string why;
    EXPECT_TRUE(RunnerControl::isTrustedExecutable(scratch.file("good"), &why)) << why;
    EXPECT_FALSE(RunnerControl::isTrustedExecutable(scratch.file("writable"), &why));
    EXPECT_FALSE(RunnerControl::isTrustedExecutable(scratch.file("plain"), &why));
    EXPECT_FALSE(RunnerControl::isTrustedExecutable(scratch.file("missing"), &why));
    EXPECT_EQ(why, "not installed: " + scratch.file("missing"));
}

} // namespace

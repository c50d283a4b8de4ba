#pragma once

#include "CommandExecutor.h"
#include "HelperConfig.h"
#include "SystemNetwork.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace helpertest {

// A fresh folder under /tmp, removed with everything in it on destruction.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

bool writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0644);
std::string readFile(const std::string &path);
bool exists(const std::string &path);
mode_t fileMode(const std::string &path); // permission bits, 0 when missing

// A shell script stand-in for an outside program, mode 0755.
void writeScript(const std::string &path, const std::string &body);

// A helper configuration whose folders and programs all lie in scratch.
zkhelper::HelperConfig scratchConfig(const ScratchDir &scratch);

// Records each run's argv and answers from a table (argv joined by spaces ->
// result); unknown runs succeed with no output.
class RecordingExecutor : public zkhelper::CommandExecutor
{
public:
    zkhelper::CommandResult run(const std::vector<std::string> &argv) override;
    // Recorded as the argv, then "< " and the input.
    zkhelper::CommandResult run(const std::vector<std::string> &argv, const std::string &input) override;
    void answer(const std::string &joinedArgv, const std::string &output, int exitCode = 0,
                const std::string &errors = {});
    std::vector<std::string> runs;

private:
    std::map<std::string, zkhelper::CommandResult> m_answers;
};

// Records the calls the dispatcher makes of the system-network layer.
class FakeNetwork : public zkhelper::SystemNetwork
{
public:
    zkhelper::HelperResult changeRoute(const zkhelper::RouteRequest &request) override;
    zkhelper::HelperResult takeLinkDown(const std::string &interfaceName) override;
    zkhelper::HelperResult clearTunnelRoutes() override;
    zkhelper::HelperResult setDns(const std::vector<std::string> &servers) override;
    zkhelper::HelperResult restoreDns() override;
    std::vector<std::string> calls;
};

std::string joined(const std::vector<std::string> &words);
// Words quoted and with control characters escaped, for test names.
std::string printable(const std::vector<std::string> &words);

// A file descriptor reading the given bytes (a memfd at offset 0); the caller closes it.
int inputFd(const std::string &bytes);

// Runs body in a forked child whose standard input reads `input` and whose
// standard output and error go to pipes, optionally inside a named network
// namespace and with files bind-mounted (over /etc/resolv.conf, or as binds
// says) in a mount namespace of its own. The child ends with body's return value.
struct ChildOptions
{
    std::string input;
    std::string netns;
    std::string bindOverResolvConf; // file to mount over /etc/resolv.conf
    std::vector<std::pair<std::string, std::string>> binds; // more files to mount: source, target
    bool keepOutputOpen = false;    // return the read ends instead of reading them to EOF
};
struct ChildRun
{
    int status = -1; // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
    int outFd = -1; // with keepOutputOpen; the caller closes them
    int errFd = -1;
};
ChildRun runInChild(const std::function<int()> &body, const ChildOptions &options);

// Reads lines from fd until one contains `wanted`, the pipe ends, or the
// bound passes. Returns everything read.
std::string readUntil(int fd, const std::string &wanted, std::chrono::milliseconds bound);
// Reads fd to its end (bounded); true when the end was reached.
bool readToEnd(int fd, std::string *text, std::chrono::milliseconds bound);

} // namespace helpertest

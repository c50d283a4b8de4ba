#include "Helper.h"

#include "HelperLock.h"
#include "InputFrames.h"
#include "Operands.h"
#include "OvpnConfigPolicy.h"
#include "ProcessRunner.h"
#include "RouteRequest.h"
#include "RunnerControl.h"
#include "SecureDir.h"

#include <cerrno>
#include <unistd.h>

namespace zkhelper {

namespace {

constexpr std::size_t kMaxTunnelConfigBytes = 64 * 1024;

using Handler = HelperResult (Helper::*)(const std::vector<std::string> &);

HelperResult refuseOperands(const std::string &word, const std::string &expected)
{
    return HelperResult::refused(word + ": " + expected);
}

} // namespace

Helper::Helper(HelperConfig config, SystemNetwork &network, CallerCheckFn callerCheck, int inputFd)
    : m_config(std::move(config)), m_network(network), m_callerCheck(std::move(callerCheck)), m_inputFd(inputFd)
{
}

const std::vector<std::string> &Helper::commandWords()
{
    static const std::vector<std::string> words{"runCommand", "ovStop", "start", "stop", "clearRoute",
                                                "ovStart", "ovConfig", "setDNS", "deleteDNS"};
    return words;
}

const std::vector<std::string> &Helper::dnsServers()
{
    static const std::vector<std::string> servers{"8.8.8.8", "8.8.4.4"};
    return servers;
}

HelperResult Helper::run(const std::vector<std::string> &arguments)
{
    if (!m_callerCheck || !m_callerCheck())
        return HelperResult::callerRefused("not started by the installed client");
    if (arguments.empty())
        return HelperResult::refused("usage: ZKHelper <command> [operands...]");
    static const Handler handlers[] = {&Helper::runCommand, &Helper::ovStop, &Helper::start,
                                       &Helper::stop,       &Helper::clearRoute, &Helper::ovStart,
                                       &Helper::ovConfig,   &Helper::setDNS,  &Helper::deleteDNS};
    const std::vector<std::string> &words = commandWords();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (arguments.front() == words[i])
            return (this->*handlers[i])(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    return HelperResult::refused("unknown command");
}

int Helper::runAndReport(const std::vector<std::string> &arguments, int errorFd)
{
    const HelperResult result = run(arguments);
    if (!result.isOk()) {
        std::string line = "ZKHelper: ";
        for (char c : result.message())
            line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
        line += '\n';
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t put = write(errorFd, line.data() + done, line.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
    }
    return result.exitStatus();
}

HelperResult Helper::locked(const std::function<HelperResult(const SecureDir &)> &work)
{
    std::string why;
    auto dir = SecureDir::openPrivate(m_config.runtimeDir, &why);
    if (!dir)
        return HelperResult::failed(why);
    auto lock = HelperLock::acquire(*dir, m_config.lockName, m_config.lockTimeout, &why);
    if (!lock)
        return HelperResult::failed(why);
    return work(*dir);
}

HelperResult Helper::runCommand(const std::vector<std::string> &ops)
{
    std::string why;
    const auto request = RouteRequest::parse(ops, &why);
    if (!request)
        return refuseOperands("runCommand", why);
    return locked([&](const SecureDir &) { return m_network.changeRoute(*request); });
}

HelperResult Helper::ovStop(const std::vector<std::string> &ops)
{
    if (ops.size() != 2 || ops[1] != "down" || !(ops[0].empty() || Operands::isInterfaceName(ops[0])))
        return refuseOperands("ovStop", "expects <interface> down");
    return locked([&](const SecureDir &dir) {
        HelperResult result = HelperResult::ok();
        if (!ops[0].empty()) {
            const HelperResult link = m_network.takeLinkDown(ops[0]);
            if (link.isRefused())
                return link;
            result.keepFirstFailure(link);
        }
        RunnerControl runner(dir, m_config.runnerRecordName, {m_config.runnerTermGrace, m_config.runnerKillGrace});
        result.keepFirstFailure(runner.endRecorded());
        std::string why;
        for (const std::string &name : {m_config.ovConfigName, m_config.ovAuthName}) {
            if (!dir.removeFile(name, &why))
                result.keepFirstFailure(HelperResult::failed(why));
        }
        return result;
    });
}

HelperResult Helper::start(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("start", "takes no operands (its configuration comes on standard input)");
    const InputFrames::Read input = InputFrames::read(m_inputFd, {kMaxTunnelConfigBytes}, m_config.inputTimeout);
    if (!input.ok && !input.noInput)
        return refuseOperands("start", input.error);
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked([&](const SecureDir &dir) {
        std::string writeWhy;
        if (input.ok && !dir.writeAtomic(m_config.tunnelConfigName, input.frames[0], 0600, &writeWhy))
            return HelperResult::failed(writeWhy);
        const CommandResult r = ProcessRunner::runCommandWithOutPipe(m_config.tunnelRunner, "start", "-d",
                                                                     m_config.runtimeFile(m_config.tunnelConfigName));
        if (!r.started)
            return HelperResult::failed(r.startError);
        if (r.exitCode != 0)
            return HelperResult::failed("tunnel runner start failed: exit status " + std::to_string(r.exitCode));
        return HelperResult::ok();
    });
}

HelperResult Helper::stop(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("stop", "takes no operands");
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.tunnelRunner, &why))
        return HelperResult::failed("tunnel runner " + why);
    return locked([&](const SecureDir &) {
        // Most of the ten interfaces do not exist; the runner's status for
        // them says nothing about the stop.
        for (int n = 1; n <= 10; ++n) {
            const CommandResult r =
                ProcessRunner::runCommandWithOutPipe(m_config.tunnelRunner, "stop", "utun" + std::to_string(n));
            if (!r.started)
                return HelperResult::failed(r.startError);
        }
        return HelperResult::ok();
    });
}

HelperResult Helper::clearRoute(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("clearRoute", "takes no operands");
    return locked([&](const SecureDir &) { return m_network.clearTunnelRoutes(); });
}

HelperResult Helper::ovStart(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("ovStart", "takes no operands");
    std::string why;
    if (!RunnerControl::isTrustedExecutable(m_config.ovRunner, &why))
        return HelperResult::failed("OpenVPN runner " + why);
    return locked([&](const SecureDir &dir) {
        RunnerControl runner(dir, m_config.runnerRecordName, {m_config.runnerTermGrace, m_config.runnerKillGrace});
        // A runner left from an earlier start (the client ended without
        // stopping it) would hold the tunnel: end it first.
        const HelperResult ended = runner.endRecorded();
        if (!ended.isOk())
            return ended;

        std::string readWhy;
        struct stat st {};
        const auto config = dir.readFile(m_config.ovConfigName, OvpnConfigPolicy::kMaxConfigBytes, &readWhy, &st);
        if (!config)
            return HelperResult::failed("no OpenVPN configuration (send ovConfig first)");
        const std::string authPath = m_config.runtimeFile(m_config.ovAuthName);
        const auto verdict = OvpnConfigPolicy::checkConfig(*config, authPath);
        if (st.st_uid != geteuid() || (st.st_mode & 077) || !verdict.allowed || verdict.text != *config)
            return HelperResult::failed("the stored OpenVPN configuration is not acceptable");
        struct stat auth {};
        if (!dir.statEntry(m_config.ovAuthName, &auth) || !S_ISREG(auth.st_mode))
            return HelperResult::failed("no OpenVPN credentials (send ovConfig first)");

        const auto child = ProcessRunner::startDetached(
            m_config.ovRunner, {"--config", m_config.runtimeFile(m_config.ovConfigName), "--script-security", "1"});
        if (!child.started)
            return HelperResult::failed(child.startError);
        return runner.record(child.pid);
    });
}

HelperResult Helper::ovConfig(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("ovConfig", "takes no operands (its texts come on standard input)");
    const InputFrames::Read input = InputFrames::read(
        m_inputFd, {OvpnConfigPolicy::kMaxConfigBytes, OvpnConfigPolicy::kMaxCredentialsBytes}, m_config.inputTimeout);
    if (!input.ok)
        return refuseOperands("ovConfig", input.error);
    const std::string authPath = m_config.runtimeFile(m_config.ovAuthName);
    const auto config = OvpnConfigPolicy::checkConfig(input.frames[0], authPath);
    if (!config.allowed)
        return refuseOperands("ovConfig", config.reason);
    const auto credentials = OvpnConfigPolicy::checkCredentials(input.frames[1]);
    if (!credentials.allowed)
        return refuseOperands("ovConfig", credentials.reason);
    return locked([&](const SecureDir &dir) {
        std::string why;
        if (!dir.writeAtomic(m_config.ovConfigName, config.text, 0600, &why))
            return HelperResult::failed(why);
        if (!dir.writeAtomic(m_config.ovAuthName, credentials.text, 0600, &why))
            return HelperResult::failed(why);
        return HelperResult::ok();
    });
}

HelperResult Helper::setDNS(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("setDNS", "takes no operands");
    return locked([&](const SecureDir &) { return m_network.setDns(dnsServers()); });
}

HelperResult Helper::deleteDNS(const std::vector<std::string> &ops)
{
    if (!ops.empty())
        return refuseOperands("deleteDNS", "takes no operands");
    return locked([&](const SecureDir &) { return m_network.restoreDns(); });
}

} // namespace zkhelper

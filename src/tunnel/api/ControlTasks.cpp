#include "ControlTasks.h"

#include "logger/Wlogger.h"

#include <malloc.h>

namespace tunnel {

void returnMemoryToSystem()
{
    malloc_trim(0);
}

ControlTasks::ControlTasks(ControlSettings settings, ControlHooks hooks)
    : m_settings(std::move(settings)), m_hooks(std::move(hooks))
{
    if (!m_settings.clock)
        m_settings.clock = Clock::system();
}

ControlTasks::~ControlTasks()
{
    stop();
}

void ControlTasks::start()
{
    {
        std::lock_guard guard(m_gate->lock);
        if (m_gate->started || m_gate->stopped)
            return;
        m_gate->started = true;
    }
    Wlogger::SaveInfoLog("剩余到期时间:" + std::to_string(m_settings.remainingSeconds));
    using namespace std::chrono_literals;
    every(1s, &ControlTasks::checkIntervalTime);
    every(10s, &ControlTasks::taskSendHandshakeInitiation);
    if (m_settings.flowStatus == 1)
        every(1s, &ControlTasks::taskSendFlow);
    if (m_settings.mobile)
        every(2s, &ControlTasks::taskGC);
    if (m_settings.mobile && !m_settings.useRelay)
        every(5s, &ControlTasks::MonitorWifi);
    every(5s, &ControlTasks::TaskExpireTime);
    const TimePoint now = m_settings.clock->now();
    std::lock_guard guard(m_gate->lock);
    for (std::size_t slot = 0; slot < m_tickers.size(); ++slot)
        schedule(slot, now + m_tickers[slot].period);
}

void ControlTasks::stop()
{
    std::unique_lock guard(m_gate->lock);
    m_gate->stopped = true;
    for (Ticker &ticker : m_tickers)
        m_settings.clock->cancel(ticker.timer);
    m_gate->idle.wait(guard, [&] { return m_gate->running == 0; });
}

void ControlTasks::every(std::chrono::seconds period, Body body)
{
    std::lock_guard guard(m_gate->lock);
    m_tickers.push_back({period, body});
}

// Called with the gate's lock held.
void ControlTasks::schedule(std::size_t slot, TimePoint at)
{
    m_tickers[slot].timer = m_settings.clock->schedule(at, [this, gate = m_gate, slot, at] {
        Body body;
        {
            std::lock_guard guard(gate->lock);
            if (gate->stopped)
                return;
            ++gate->running;
            body = m_tickers[slot].body;
        }
        try {
            (this->*body)();
        } catch (const std::exception &e) {
            Wlogger::SaveErrLog(std::string("recover control task err: ") + e.what());
        }
        std::lock_guard guard(gate->lock);
        --gate->running;
        if (!gate->stopped)
            schedule(slot, at + m_tickers[slot].period);
        gate->idle.notify_all();
    });
}

void ControlTasks::checkIntervalTime()
{
    const std::int64_t now = m_settings.clock->unixSeconds();
    const std::int64_t last = m_settings.lastReceiveTime ? m_settings.lastReceiveTime->load() : now;
    const std::int64_t silence = now - last;
    if (silence > 0 && silence % 20 == 0) {
        if (m_settings.useRelay) {
            if (m_hooks.redial)
                m_hooks.redial();
        } else {
            Wlogger::SaveInfoLog("间隔20s未收到握手包重试: " + std::to_string(now) + " " + std::to_string(last));
            if (m_hooks.changeNetwork)
                m_hooks.changeNetwork();
        }
    } else if (silence > m_settings.intervalTime) {
        Wlogger::SaveErrLog("当前时间:" + std::to_string(now) + ",重试时间:" + std::to_string(last) + "。未收到握手包应答");
        if (m_settings.lastReceiveTime)
            m_settings.lastReceiveTime->store(now);
        if (m_hooks.status)
            m_hooks.status(101);
    }
}

void ControlTasks::taskSendHandshakeInitiation()
{
    if (m_hooks.sendHandshake)
        m_hooks.sendHandshake();
}

void ControlTasks::taskSendFlow()
{
    if (m_hooks.reportFlow)
        m_hooks.reportFlow();
}

void ControlTasks::taskGC()
{
    if (m_hooks.returnMemory)
        m_hooks.returnMemory();
}

void ControlTasks::MonitorWifi()
{
    const std::string socket = m_hooks.socketAddress ? m_hooks.socketAddress() : std::string();
    if (socket.empty())
        return;
    std::vector<NetworkInterface> interfaces;
    std::string error;
    if (!m_settings.interfaces || !m_settings.interfaces->list(interfaces, error)) {
        Wlogger::SaveErrLog("获取网卡失败:" + error);
        return;
    }
    const std::string socketIp = socket.substr(0, socket.find(':'));
    for (const NetworkInterface &entry : interfaces) {
        if (entry.name != "en0" || !entry.readable)
            continue;
        for (const std::string &address : entry.addresses) {
            if (address.empty() || !isWifiAddress(address))
                continue;
            const std::string ip = addressPart(address);
            if (ip == socketIp)
                continue;
            Wlogger::SaveInfoLog("监听网络变化:旧:" + socketIp + ",新:" + ip);
            if (m_hooks.changeNetwork)
                m_hooks.changeNetwork();
        }
    }
}

void ControlTasks::TaskExpireTime()
{
    m_expiryElapsed += 5;
    if (m_settings.remainingSeconds > m_expiryElapsed)
        return;
    if (m_hooks.status)
        m_hooks.status(102);
    if (m_expiryReports >= 3) {
        Wlogger::SaveInfoLog("时间到期");
        {
            std::lock_guard guard(m_gate->lock);
            m_gate->stopped = true; // the tunnel ends; nothing more to report
        }
        if (m_hooks.expired)
            m_hooks.expired();
        return;
    }
    ++m_expiryReports;
}

} // namespace tunnel

#include "HostApi.h"

#include "KeyGen.h"
#include "TunnelHost.h"
#include "service/DnsTxt.h"
#include "tun/NativeTun.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tunnel;

namespace {

char *copyText(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (!out)
        std::abort(); // the API promises a text; no exception may cross the C boundary

    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" char *GetPriAndPubKey(void)
{
    return copyText(KeyGen::priAndPubKey());
}

extern "C" char *GetPublic(const char *privateKey)
{
    return copyText(privateKey ? KeyGen::publicKey(privateKey) : std::string());
}

extern "C" char *Version(void)
{
    return copyText(KeyGen::version());
}

extern "C" void FreeText(char *text)
{
    if (!text)
        return;
    // The text may hold a private key: clear it before it goes back.
    volatile char *p = text;
    while (*p)
        *p++ = '\0';
    std::free(text);
}

namespace {

class CallbackAdapter : public TunnelCallback
{
public:
    explicit CallbackAdapter(const TunnelCallbacks &callbacks)
        : m_callbacks(callbacks)
    {
    }
    void CallDownFlow(std::int64_t bytes) override
    {
        if (m_callbacks.CallDownFlow)
            m_callbacks.CallDownFlow(m_callbacks.context, bytes);
    }
    void CallFd(int fd) override
    {
        if (m_callbacks.CallFd)
            m_callbacks.CallFd(m_callbacks.context, fd);
    }
    void CallStatus(int code) override
    {
        if (m_callbacks.CallStatus)
            m_callbacks.CallStatus(m_callbacks.context, code);
    }
    void CallUpFlow(std::int64_t bytes) override
    {
        if (m_callbacks.CallUpFlow)
            m_callbacks.CallUpFlow(m_callbacks.context, bytes);
    }

private:
    TunnelCallbacks m_callbacks;
};

} // namespace

extern "C" char *Init(int tunFd, const char *configJson)
{
    try {
        return copyText(TunnelHost::process().Init(tunFd, configJson ? configJson : ""));
    } catch (const std::exception &e) {
        return copyText(std::string("init failed: ") + e.what());
    }
}

extern "C" char *Start(const TunnelCallbacks *callbacks)
{
    if (!callbacks)
        return copyText("callback required");
    try {
        CallbackAdapter adapter(*callbacks);
        return copyText(TunnelHost::process().Start(adapter));
    } catch (const std::exception &e) {
        return copyText(std::string("程序结束: ") + e.what());
    }
}

extern "C" char *GetDomain(const char *name, const char *key, int resolverChoice)
{
    try {
        DnsTxt::Options options;
        options.resolvers = DnsTxt::resolvers(resolverChoice != 0);
        return copyText(DnsTxt::getDomain(name ? name : "", key ? key : "", options));
    } catch (const std::exception &) {
        return copyText("");
    }
}

extern "C" void SetDomainKey(const char *key)
{
    DnsTxt::setDefaultKey(key ? key : "");
}

extern "C" char *CreateTun(const char *name)
{
    std::string error;
    int fd = tunnel::NativeTun::CreateTun(name ? name : "", error);
    nlohmann::ordered_json answer;
    answer["err_msg"] = fd < 0 ? error : "";
    answer["tun_fd"] = fd < 0 ? 0 : fd;
    return copyText(answer.dump());
}

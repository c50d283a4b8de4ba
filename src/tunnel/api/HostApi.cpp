#include "HostApi.h"

#include "KeyGen.h"

#include <cstdlib>
#include <cstring>
#include <string>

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

#pragma once

// The tunnel core's exported host API (C linkage). Texts cross as
// NUL-terminated UTF-8. Every text a function returns is a new allocation that
// belongs to the caller, who releases it with FreeText; a function never
// returns a null pointer.

#ifdef __cplusplus
extern "C" {
#endif

// A new Curve25519 key pair: the private key in standard base64 (44
// characters), a comma, the public key in standard base64. The empty text when
// the system's random source could not be read. Keeps no state; callable from
// any thread.
char *GetPriAndPubKey(void);

// The public key (standard base64) of a private key given in standard base64;
// the empty text when the argument is null, is not base64 or is not 32 bytes.
char *GetPublic(const char *privateKey);

// "Version:<core version>-<protocol version>".
char *Version(void);

// Releases a text returned by one of the functions above (null is ignored).
void FreeText(char *text);

#include <stdint.h>

// The host's side of a running tunnel: four operations and a context handed
// back to each. All are called from one thread, one call at a time.
typedef struct TunnelCallbacks
{
    void *context;
    void (*CallDownFlow)(void *context, int64_t bytes);
    void (*CallFd)(void *context, int descriptor); // the callee owns the descriptor
    void (*CallStatus)(void *context, int code);
    void (*CallUpFlow)(void *context, int64_t bytes);
} TunnelCallbacks;

// Configures the tunnel from a TUN descriptor and the JSON configuration.
// The empty text on success, else the fault's text.
char *Init(int tunFd, const char *configJson);

// Runs the configured tunnel until an interrupt, termination or hang-up
// signal or the end of the service time; blocks the calling thread. The
// empty text when the tunnel ran, else why it could not.
char *Start(const TunnelCallbacks *callbacks);

// The encrypted DNS-TXT lookup: the decrypted text, or the empty text. A null
// or empty key uses the key set with SetDomainKey. Blocks for at most 6 s.
char *GetDomain(const char *name, const char *key, int resolverChoice);

// The key GetDomain uses when the caller passes none (a deployment setting).
void SetDomainKey(const char *key);

// Creates a TUN interface ("utun" or "utun" + digits): {"err_msg":...,"tun_fd":...}.
char *CreateTun(const char *name);

#ifdef __cplusplus
}
#endif

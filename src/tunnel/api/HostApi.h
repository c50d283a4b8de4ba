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

#ifdef __cplusplus
}
#endif

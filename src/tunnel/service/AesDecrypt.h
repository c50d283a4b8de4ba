#pragma once

#include <optional>
#include <string>

namespace tunnel {

// AES-CBC decryption of standard base64 text: key of 16, 24 or 32 bytes
// (AES-128/192/256), the key's first 16 bytes as the initialisation vector,
// PKCS#7 padding checked strictly (1 to 16 bytes, all equal to their count).
namespace AesDecrypt {

// The plain text, or nullopt with `error` set: the key size, the base64, a
// length that is no positive multiple of 16, or "body is invalid" (padding).
std::optional<std::string> decrypt(const std::string &base64, const std::string &key, std::string &error);

} // namespace AesDecrypt

} // namespace tunnel

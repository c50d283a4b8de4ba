#include "AesDecrypt.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>
#include <vector>

namespace tunnel {

namespace AesDecrypt {

std::optional<std::string> decrypt(const std::string &base64, const std::string &key, std::string &error)
{
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_cbc()
        : key.size() == 24                      ? EVP_aes_192_cbc()
        : key.size() == 32                      ? EVP_aes_256_cbc()
                                                : nullptr;
    if (!cipher) {
        error = "crypto/aes: invalid key size " + std::to_string(key.size());
        return std::nullopt;
    }
    if (base64.empty()) {
        error = "crypto/cipher: input not full blocks";
        return std::nullopt;
    }
    std::vector<unsigned char> data(base64.size());
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(data.data(), data.size(), base64.data(), base64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != base64.data() + base64.size()) {
        error = "illegal base64 data";
        return std::nullopt;
    }
    if (length == 0 || length % 16 != 0) {
        error = "crypto/cipher: input not full blocks";
        return std::nullopt;
    }

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<unsigned char> plain(length);
    int written = 0;
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.data());
    if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, keyBytes, keyBytes) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1
        || EVP_DecryptUpdate(context.get(), plain.data(), &written, data.data(), static_cast<int>(length)) != 1
        || static_cast<std::size_t>(written) != length) {
        error = "crypto/cipher: decryption failed";
        return std::nullopt;
    }
    unsigned pad = plain.back();
    bool ok = pad >= 1 && pad <= 16;
    for (std::size_t i = 0; ok && i < pad; ++i)
        ok = plain[length - 1 - i] == pad;
    if (!ok) {
        error = "body is invalid";
        return std::nullopt;
    }
    return std::string(plain.begin(), plain.end() - pad);
}

} // namespace AesDecrypt

} // namespace tunnel

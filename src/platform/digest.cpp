/*
 * Hashes bytes in one call through OpenSSL's EVP interface and shortens the digest to hexadecimal
 * text.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace ferry {

std::array<unsigned char, 32> sha256(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    // Evaluation ends at the first failure, so a null context is never used and no partial digest
    // is returned.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size()) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return out;
}

std::string timelineSignature(std::string_view data) {
    static const char* hex = "0123456789abcdef";
    auto digest = sha256(data);
    std::string out;
    for (int i = 0; i < 12; ++i) {
        // High four bits first: byte 0x3f gives "3", then "f".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace ferry

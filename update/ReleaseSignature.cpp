/*
 * Checks a detached Ed25519 signature with OpenSSL: key and signature are decoded from base64 to
 * their fixed lengths, then verified against the document's bytes. A failed decode, allocation or
 * setup call gives false.
 */
#include "update/ReleaseSignature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace velmora {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct DecodeFree {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The bytes of a base64 text of exactly `size` bytes; nothing when it is not one.
std::optional<std::string> Base64Bytes(const std::string& text, std::size_t size) {
    std::unique_ptr<EVP_ENCODE_CTX, DecodeFree> context(EVP_ENCODE_CTX_new());
    // The length cap also keeps the cast of the text's size to int in range.
    if (!context || text.size() > kMaxSignatureBytes) return std::nullopt;
    // Four characters yield at most three bytes, and the spare three cover a remainder: 88
    // characters get 69 bytes of room for a 64-byte signature.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    int length = 0;
    int last = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), out, &length,
                         reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0 ||
        EVP_DecodeFinal(context.get(), out + length, &last) != 1)
        return std::nullopt;
    // Drops the unused room, so that the size compared next is the decoded one.
    bytes.resize(static_cast<std::size_t>(length + last));
    if (bytes.size() != size) return std::nullopt;
    return bytes;
}

}  // namespace

std::string BuiltInReleaseKey() { return VELMORA_RELEASE_KEY; }

bool VerifyReleaseSignature(const std::string& document, const std::string& signature,
                            const std::string& publicKey) {
    std::optional<std::string> key = Base64Bytes(publicKey, kKeyBytes);
    std::optional<std::string> value = Base64Bytes(signature, kSignatureBytes);
    if (!key || !value) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
        key->size()));
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes the message itself; OpenSSL rejects a
    // separate digest here.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 takes the whole document in one call. Only 1 means a match; comparing with it keeps
    // negative error results from counting as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(value->data()),
                            value->size(), reinterpret_cast<const unsigned char*>(document.data()),
                            document.size()) == 1;
}

}  // namespace velmora

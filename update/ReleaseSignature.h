#pragma once
// The signature of the release description. A build that names a release-signing key (the CMake
// cache variable VELMORA_RELEASE_KEY) offers a release only when /update/version.json.sig holds
// an Ed25519 signature, by that key, of the exact bytes of /update/version.json. The vendor signs
// with tools/release_sign.

#include <cstddef>
#include <string>

namespace velmora {

// The longest signature text read: a signature is 88 base64 characters.
inline constexpr std::size_t kMaxSignatureBytes = 1024;

// The build's key: the base64 text of a 32-byte Ed25519 public key; empty when releases are not
// signed.
std::string BuiltInReleaseKey();

// True when `signature` (base64 of the 64 bytes of an Ed25519 signature; blanks and line breaks
// around and within it are allowed) is a valid signature of exactly `document` by `publicKey`
// (base64 of the 32 bytes of an Ed25519 public key). Anything malformed is false.
bool VerifyReleaseSignature(const std::string& document, const std::string& signature,
                            const std::string& publicKey);

}  // namespace velmora

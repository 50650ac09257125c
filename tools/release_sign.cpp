// release_sign: the vendor's side of signed release descriptions.
//
//   release_sign keygen KEY-FILE   makes an Ed25519 key pair: the private key goes into KEY-FILE
//                                  (PEM, readable by its owner alone; an existing file is never
//                                  overwritten), the public key is printed in base64, the value
//                                  of the CMake cache variable VELMORA_RELEASE_KEY
//   release_sign public KEY-FILE   prints the public key of the private key in KEY-FILE
//   release_sign sign KEY-FILE FILE
//                                  prints the signature of FILE's exact bytes in base64: the
//                                  content of /update/version.json.sig beside /update/version.json
//
// Exit codes: 0 done, 1 failed (the reason on standard error), 2 wrong arguments.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

int Fail(const std::string& what) {
    unsigned long error = ERR_get_error();
    std::cerr << "release_sign: " << what;
    if (error != 0) std::cerr << ": " << ERR_reason_error_string(error);
    std::cerr << "\n";
    return 1;
}

std::string Base64(const unsigned char* bytes, std::size_t size) {
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                 static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

Key ReadKey(const std::string& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

int PrintPublic(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) return Fail("cannot read the key");
    std::cout << Base64(raw, size) << "\n";
    return std::cout.flush() ? 0 : 1;
}

int KeyGen(const std::string& path) {
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1)
        return Fail("cannot make a key");
    Key key(made);
    // Made for its owner alone, and never over an existing file.
    umask(077);
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wx"));
    if (!file) return Fail("cannot create " + path + ": " + std::strerror(errno));
    if (PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        std::fclose(file.release()) != 0)
        return Fail("cannot write " + path);
    return PrintPublic(key.get());
}

int Sign(const std::string& keyPath, const std::string& path) {
    Key key = ReadKey(keyPath);
    if (!key) return Fail("no Ed25519 private key in " + keyPath);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read " + path);
    const std::string document((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) != 1)
        return Fail("cannot sign " + path);
    std::cout << Base64(signature, size) << "\n";
    return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return KeyGen(args[1]);
    if (args.size() == 2 && args[0] == "public") {
        Key key = ReadKey(args[1]);
        return key ? PrintPublic(key.get()) : Fail("no Ed25519 private key in " + args[1]);
    }
    if (args.size() == 3 && args[0] == "sign") return Sign(args[1], args[2]);
    std::cerr << "Usage: release_sign keygen KEY-FILE\n"
                 "       release_sign public KEY-FILE\n"
                 "       release_sign sign KEY-FILE FILE\n";
    return 2;
}

// The update client against a real HTTPS vendor server on 127.0.0.1, whose CA is made at test
// time, and the real updater program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "core/Text.h"
#include "http/HttpClient.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/update/Stage.h"
#include "update/ReleaseSignature.h"
#include "update/VendorDocs.h"
#include "update/uUpdater.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ModeOf;
using test::RecordingDialogs;
using test::Repeated;
using test::Sha256Hex;
using test::Stage;
using test::TempFolder;
using test::VendorReply;
using test::VendorServer;
using test::WithoutWriteAccess;
using test::WriteFile;

// Takes the place of the UI thread where the test drives the updater itself: the call runs at once
// on the calling thread, so there is no queue to empty and nothing to wait for.
const auto RunHere = [](const std::function<void()>& call) { call(); };

// The seed is fixed and the generator's sequence is laid down by the C++ standard, so each run
// gets the same bytes. They do not repeat in a simple pattern, so a lost or swapped block shows up
// in the comparison.
std::string Noise(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

VendorReply Status(int status, const std::string& body) {
    VendorReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Decimal megabytes. What matters is that it is far beyond the limit of 1 MiB for a document, so
// reading all of it would be noticed.
constexpr long long k50MB = 50000000;

VendorReply Late(int delayMs) {
    VendorReply reply;
    reply.delayMs = delayMs;
    return reply;
}

// Makes a reply that goes wrong on its way: it stops sending after `stallAfter` bytes, closes the
// connection after `cutAfter` bytes, or changes the content. -1 turns either of the first two off,
// so Broken(-1, 1000, false) cuts a 200,000-byte file with 199,000 bytes outstanding.
VendorReply Broken(long long stallAfter, long long cutAfter, bool alter) {
    VendorReply reply;
    reply.stallAfter = stallAfter;
    reply.cutAfter = cutAfter;
    reply.alter = alter;
    return reply;
}

// ---- Rules of the vendor's documents ----

TEST(ReleaseNumber, IsTheThirdPartOfTheVersion) {
    // The rows fix how forgiving the reading is. A missing third part gives -1, which is below any
    // ordinary release; a part that is there but has no digits gives 0. Blanks around it are
    // skipped, reading stops at the first character after the digits, and a number beyond 32 bits
    // ends at the largest value instead of wrapping round.
    struct Row {
        const char* name;
        const char* version;
        std::int32_t number;
    } rows[] = {
        {"release 32", "1.0.32.0", 32},
        {"only the third part counts", "2.0.1.0", 1},
        {"three parts", "1.0.5", 5},
        {"two parts", "1.0", -1},
        {"empty", "", -1},
        {"blanks around the part", "1.0. 7 .0", 7},
        {"leading digits", "1.0.12beta.0", 12},
        {"no digits", "1.0.x.0", 0},
        {"empty part", "1.0..0", 0},
        {"minus sign", "1.0.-3.0", -3},
        {"plus sign", "1.0.+4.0", 4},
        {"beyond 32 bits", "1.0.99999999999.0", 2147483647},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TUpdater::ReleaseNumber(row.version), row.number) << row.name;
}

TEST(ReleaseDownloadText, ShowsThePercentOrWithoutALengthTheMegabytes) {
    // Both forms round down. 999 of 1000 is 99.9 percent and shows 99%, so 100% appears only when
    // all has arrived; more than announced stays at 100%. A total of 0 means the length is
    // unknown: 1,572,864 bytes divided by 1,048,576 give 1.5 MB, and 1,048,575 still shows 0.9 MB.
    struct Row {
        std::uint64_t received;
        std::uint64_t total;
        const char* text;
    } rows[] = {
        {0, 1000, "Downloading version 1.0.32.0: 0%"},
        {999, 1000, "Downloading version 1.0.32.0: 99%"},
        {1000, 1000, "Downloading version 1.0.32.0: 100%"},
        {1500, 1000, "Downloading version 1.0.32.0: 100%"},  // more than announced
        {0, 0, "Downloading version 1.0.32.0: 0.0 MB"},
        {1572864, 0, "Downloading version 1.0.32.0: 1.5 MB"},
        {1048575, 0, "Downloading version 1.0.32.0: 0.9 MB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReleaseDownloadText("1.0.32.0", row.received, row.total), row.text)
            << row.received << " of " << row.total;
}

TEST(ReleaseDescription, MembersAreReadAsTheirJsonText) {
    struct Row {
        const char* name;
        std::string text;
        // nullopt means the document as a whole is refused. A default description means it was
        // read but held no usable member, which is how a size of 1.5 or "12a" ends: the member
        // falls back to 0 and the rest is still used.
        std::optional<ReleaseDescription> want;
    } rows[] = {
        {"all members, others ignored",
         R"({"version":"1.0.32.0","url":"https://h/v","size":123,"notes":"Fixes","sha256":"ab","x":1})",
         ReleaseDescription{"1.0.32.0", "https://h/v", 123, "Fixes", "ab"}},
        {"numbers as written", R"({"version":1.5,"size":"456"})",
         ReleaseDescription{"1.5", "", 456, "", ""}},
        {"size not an integer", R"({"size":1.5})", ReleaseDescription{}},
        {"size with letters", R"({"size":"12a"})", ReleaseDescription{}},
        {"negative size", R"({"size":-5})", ReleaseDescription{"", "", -5, "", ""}},
        {"objects and arrays count as absent",
         R"({"version":["1.0.32.0"],"url":{"u":"https://h/v"},"notes":[[1]],"size":[5]})",
         ReleaseDescription{}},
        {"nested 64 deep", R"({"version":"1","x":)" + test::NestedArrays(63) + "}",
         ReleaseDescription{"1", "", 0, "", ""}},
        {"nested 65 deep", R"({"version":"1","x":)" + test::NestedArrays(64) + "}", std::nullopt},
        {"an array nested 100,000 deep", test::NestedArrays(100000), std::nullopt},
        {"a member nested 100,000 deep", R"({"notes":)" + test::NestedArrays(100000) + "}",
         std::nullopt},
        {"1 MiB", R"({"version":"1"})" + std::string(kMaxDocumentBytes - 15, ' '),
         ReleaseDescription{"1", "", 0, "", ""}},
        {"1 MiB and a byte", R"({"version":"1"})" + std::string(kMaxDocumentBytes - 14, ' '),
         std::nullopt},
        {"HTML", "<html><body>Moved</body></html>", std::nullopt},
        {"array", "[1,2]", std::nullopt},
        {"string", "\"1.0.32.0\"", std::nullopt},
        {"null", "null", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The limits are met from both sides. The object itself counts as a level, so 63 arrays inside
    // it make 64 and pass, and 64 make 65 and fail. {"version":"1"} has 15 bytes, so padding it
    // with the limit minus 15 hits 1 MiB exactly, and one blank more is refused.
    for (const auto& row : rows) {
        auto got = ParseReleaseDescription(row.text);
        // Stops the test at a wrong kind of result, because the comparisons below read both
        // optionals.
        ASSERT_EQ(got.has_value(), row.want.has_value()) << row.name;
        if (!got) continue;
        EXPECT_EQ(got->version, row.want->version) << row.name;
        EXPECT_EQ(got->url, row.want->url) << row.name;
        EXPECT_EQ(got->size, row.want->size) << row.name;
        EXPECT_EQ(got->notes, row.want->notes) << row.name;
        EXPECT_EQ(got->sha256, row.want->sha256) << row.name;
    }
}

TEST(ComponentList, ObjectsOfTheArrayAreReadInOrder) {
    struct Row {
        const char* name;
        std::string text;
        // Three outcomes are kept apart: Ok for a `components` array, even an empty one; Empty for
        // an object without such an array; Unreadable for text that is not a JSON object or goes
        // beyond the limits of size or depth.
        ListState state;
        std::vector<std::string> ids;
    } rows[] = {
        {"two entries",
         R"({"components":[{"id":"ffmpeg"},{"id":"vlc"}]})",
         ListState::Ok,
         {"ffmpeg", "vlc"}},
        {"elements that are not objects",
         R"({"components":[1,"vlc",null,[],{"id":"x"}]})",
         ListState::Ok,
         {"x"}},
        {"empty array", R"({"components":[]})", ListState::Ok, {}},
        {"no components", R"({"other":[]})", ListState::Empty, {}},
        {"components not an array", R"({"components":{"id":"ffmpeg"}})", ListState::Empty, {}},
        {"JSON array", R"([{"id":"ffmpeg"}])", ListState::Unreadable, {}},
        {"HTML", "<html></html>", ListState::Unreadable, {}},
        {"an entry nested 100,000 deep",
         R"({"components":[{"id":"x","name":)" + test::NestedArrays(100000) + "}]}",
         ListState::Unreadable,
         {}},
        {"1 MiB and a byte",
         R"({"components":[{"id":"x"}]})" + std::string(kMaxDocumentBytes - 26, ' '),
         ListState::Unreadable,
         {}},
    };
    for (const auto& row : rows) {
        ComponentList list = ParseComponentList(row.text);
        EXPECT_EQ(list.state, row.state) << row.name;
        // Comparing the ids in order shows both that elements which are not objects are dropped
        // without spoiling the list and that the rest keep the order of the document.
        std::vector<std::string> ids;
        for (const auto& entry : list.entries) ids.push_back(entry.id);
        EXPECT_EQ(ids, row.ids) << row.name;
    }
    // The size is given as text here and must come out as the number 52428800. at(0) throws if the
    // entry is missing, where [] would be undefined, and the entry is taken out by value because
    // the list is a temporary.
    ComponentEntry entry = ParseComponentList(
                               R"({"components":[{"id":"ffmpeg","name":"FFmpeg","file":"f.zip",
                                   "size":"52428800","sha256":"AB"}]})")
                               .entries.at(0);
    EXPECT_EQ(entry.name, "FFmpeg");
    EXPECT_EQ(entry.file, "f.zip");
    EXPECT_EQ(entry.size, 52428800);
    EXPECT_EQ(entry.sha256, "AB");
}

TEST(ComponentList, OnlyPlainFileNamesAndWholeDigestsPass) {
    struct Row {
        const char* name;
        // A std::string rather than a C string, because one name holds a NUL: with its length of 7
        // given, the bytes after the NUL stay part of the name.
        std::string file;
        bool plain;
    } files[] = {
        {"plain", "ffmpeg-linux.zip", true},
        {"blank inside", "a b.zip", true},
        {"dots inside", "..zip", true},
        {"empty", "", false},
        {"dot", ".", false},
        {"dot dot", "..", false},
        {"slash", "sub/ffmpeg.zip", false},
        {"parent", "../ffmpeg.zip", false},
        {"backslash", "sub\\ffmpeg.zip", false},
        {"colon", "c:ffmpeg.zip", false},
        {"NUL", std::string("a\0b.zip", 7), false},
    };
    // The name is joined to a folder later, so anything that could lead elsewhere is refused:
    // separators of both kinds, a colon, and the names "." and "..". Dots as part of a longer
    // name, as in "..zip", are harmless and pass.
    for (const auto& row : files) EXPECT_EQ(IsPlainFileName(row.file), row.plain) << row.name;

    // A real digest is the base for the rows, so each bad one differs from a good one in a single
    // respect: one digit fewer, one more, or one character that is not hex.
    const std::string digest = Sha256Hex("x");
    struct Digest {
        const char* name;
        std::string text;
        bool valid;
    } digests[] = {
        {"lower case", digest, true},
        {"upper case", Upper(digest), true},
        {"63 digits", digest.substr(1), false},
        {"65 digits", digest + "0", false},
        {"not hex", "g" + digest.substr(1), false},
        {"empty", "", false},
    };
    for (const auto& row : digests) EXPECT_EQ(IsSha256Text(row.text), row.valid) << row.name;
}

// ---- Signed release descriptions ----

TEST(ReleaseSignature, OnlyTheKeysSignatureOfTheExactBytesVerifies) {
    const test::ReleaseKey key;
    // A second, equally valid key pair. It shows that a well-formed signature is not enough; it
    // has to come from the key that is asked about.
    const test::ReleaseKey other;
    const std::string document = R"({"version":"1.0.32.0","url":"https://h/v"})";
    const std::string signature = key.Sign(document);
    // The tool ends its output with one line break. It is taken off so that the rows can cut and
    // join the bare base64 text.
    std::string noLineBreak = signature;
    noLineBreak.pop_back();
    std::string flipped = noLineBreak;
    // Swaps one character for another from the base64 alphabet. The text still decodes to the
    // right length, so the refusal must come from the signature check itself and not from the
    // decoder.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Row {
        const char* name;
        std::string document;
        std::string signature;
        std::string key;
        bool valid;
    } rows[] = {
        {"as the tool writes it", document, signature, key.Public(), true},
        {"without the line break", document, noLineBreak, key.Public(), true},
        {"blanks around", document, "  " + noLineBreak + " \r\n", key.Public(), true},
        {"over other bytes", document + " ", signature, key.Public(), false},
        {"over the same JSON written otherwise", R"({"version": "1.0.32.0", "url": "https://h/v"})",
         signature, key.Public(), false},
        {"by another key", document, other.Sign(document), key.Public(), false},
        {"one character changed", document, flipped, key.Public(), false},
        {"empty", document, "", key.Public(), false},
        {"not base64", document, "not a signature!", key.Public(), false},
        {"cut short to 63 bytes", document, noLineBreak.substr(0, 84), key.Public(), false},
        {"65 bytes", document, noLineBreak.substr(0, 84) + "AAA=", key.Public(), false},
        {"twice", document, noLineBreak + noLineBreak, key.Public(), false},
        {"very long", document, std::string(100000, 'A'), key.Public(), false},
        {"key malformed", document, signature, key.Public().substr(1), false},
        {"no key", document, signature, "", false},
    };
    // The cut rows count in base64 groups of four characters for three bytes: 84 characters make
    // 63 bytes, and "AAA=" adds two for 65. An Ed25519 signature has 64 bytes, so both are
    // refused. The signature covers bytes and not meaning, which is why the same JSON with other
    // blanks fails, and so does one blank added at the end.
    for (const auto& row : rows) {
        EXPECT_EQ(VerifyReleaseSignature(row.document, row.signature, row.key), row.valid)
            << row.name;
    }
}

TEST(ReleaseSignTool, AgreesWithOpenSslAndKeepsItsKeyPrivate) {
    const test::ReleaseKey key;
    // The private key must be readable and writable for its owner alone from the moment the tool
    // has made it.
    EXPECT_EQ(ModeOf(key.KeyFile()), 0600u);
    TempFolder folder("openssl");
    const std::string document = folder / "version.json";
    WriteFile(document, R"({"version":"1.0.32.0"})");
    // Ed25519 signatures are deterministic: the openssl command must give the same one.
    const std::string openssl = "/usr/bin/openssl";
    // Ed25519 signs the message itself and not a digest made beforehand, which is what -rawin
    // tells pkeyutl. The result is raw bytes, turned into base64 by the next command.
    ASSERT_EQ(platform::RunChild({{openssl, "pkeyutl", "-sign", "-inkey", key.KeyFile(), "-rawin",
                                   "-in", document, "-out", folder / "sig.bin"},
                                  {},
                                  {},
                                  10000}),
              0);
    // -A puts the base64 on one line without a line break at the end, so the comparison below adds
    // the one that the tool writes.
    ASSERT_EQ(
        platform::RunChild(
            {{openssl, "base64", "-A", "-in", folder / "sig.bin"}, {}, folder / "sig.txt", 10000}),
        0);
    EXPECT_EQ(key.Sign(test::ReadFile(document)), test::ReadFile(folder / "sig.txt") + "\n");
    std::string printed;
    EXPECT_EQ(test::RunReleaseSign({"public", key.KeyFile()}, &printed), 0);
    EXPECT_EQ(printed, key.Public() + "\n");
    // An existing key file is never overwritten.
    const std::string before = test::ReadFile(key.KeyFile());
    // Asking for a new key under an existing name must fail with exit code 1 and leave the file
    // byte for byte as it was; losing a release key this way could not be undone.
    EXPECT_EQ(test::RunReleaseSign({"keygen", key.KeyFile()}, &printed), 1);
    EXPECT_EQ(test::ReadFile(key.KeyFile()), before);
    // Exit code 2 sets a wrong call, here `sign` with nothing but the key, apart from the failure
    // with code 1 above.
    EXPECT_EQ(test::RunReleaseSign({"sign", key.KeyFile()}, &printed), 2);
}

// ---- The HTTPS client ----

class Https : public ::testing::Test {
protected:
    // The members are built before this body runs, so the server is already up when the file is
    // written. Tests may likewise add files to the site at any time before they request them.
    Https() { WriteFile(site_.Path() / "hello.txt", "hello"); }
    // Connecting, the TLS handshake included, has 20 s, so that a loaded machine's slow
    // handshake is not taken for the answer's fault; the answer has `ms` (the rows whose answer
    // stalls for good).
    http::ClientOptions Options(int ms = 1000) const { return {server_.CaFile(), 20000, ms}; }
    std::string Url(const std::string& path) const { return server_.Origin() + path; }

    // The server is given the site's folder, so the folder is declared first and outlives it.
    TempFolder site_{"site"};
    TempFolder out_{"out"};
    VendorServer server_{site_.Path()};
};

TEST_F(Https, AnswersComeBackWithTheirStatusOnOneReusedClient) {
    server_.Answer("/broken", Status(500, "server error"));
    struct Row {
        const char* path;
        long status;
        const char* body;
    } rows[] = {{"/hello.txt", 200, "hello"},
                {"/missing", 404, "not found"},
                {"/broken", 500, "server error"},
                {"/hello.txt", 200, "hello"}};
    // One client sends all the requests. A 404 or 500 is an answer with a status and not a
    // failure, and the last row asks for the first file again to show that neither the status nor
    // the body of an earlier answer stays behind.
    http::Client client(Options());
    for (const auto& row : rows) {
        Result<http::Response> answer = client.Send({http::Method::Get, Url(row.path), {}, {}, {}});
        ASSERT_TRUE(answer) << row.path << ": " << answer.Error();
        EXPECT_EQ(answer->status, row.status) << row.path;
        EXPECT_EQ(answer->body, row.body) << row.path;
    }
}

TEST_F(Https, OnlyATrustedCertificateForTheHostIsAccepted) {
    TempFolder otherSite("other");
    // Here only for its authority file: a genuine CA certificate, but not the one behind server_'s
    // certificate.
    VendorServer other(otherSite.Path());
    // Keeps the colon, as in ":4433", so it can be put straight after another host name.
    // "localhost" then reaches the same listener and only the name in the certificate is wrong.
    std::string port = server_.Origin().substr(server_.Origin().rfind(':'));
    struct Row {
        const char* name;
        std::string url;
        std::string caFile;
        bool accepted;
    } rows[] = {
        {"its own authority", Url("/hello.txt"), server_.CaFile(), true},
        {"the system's authorities only", Url("/hello.txt"), "", false},
        {"another authority", Url("/hello.txt"), other.CaFile(), false},
        {"a name the certificate does not hold", "https://localhost" + port + "/hello.txt",
         server_.CaFile(), false},
    };
    for (const auto& row : rows) {
        http::Client client({row.caFile, 2000, 2000});
        Result<http::Response> answer = client.Send({http::Method::Get, row.url, {}, {}, {}});
        EXPECT_EQ(answer.Ok(), row.accepted) << row.name << ": " << answer.Error();
        if (row.accepted) continue;
        // The word shows that the connection failed over the certificate and not because nobody
        // was listening.
        EXPECT_NE(answer.Error().find("certificate"), std::string::npos) << answer.Error();
        // A certificate that does not check out counts as not reaching the server, the same as a
        // refused connection.
        EXPECT_TRUE(answer.Fail().unreachable) << row.name;
    }
}

TEST(HttpsVersions, Tls12AndTls13AreBothSpoken) {
    for (const char* tls : {"1.2", "1.3"}) {
        TempFolder site("site");
        WriteFile(site.Path() / "hello.txt", "hello");
        // A server bound to one TLS version for each turn, so a client that could speak only one
        // of them fails in the other turn.
        VendorServer server(site.Path(), tls);
        http::Client client({server.CaFile(), 2000, 2000});
        Result<http::Response> answer =
            client.Send({http::Method::Get, server.Origin() + "/hello.txt", {}, {}, {}});
        ASSERT_TRUE(answer) << "TLS " << tls << ": " << answer.Error();
        EXPECT_EQ(answer->body, "hello") << "TLS " << tls;
    }
}

TEST_F(Https, PlainHttpIsNeverSpoken) {
    // Serves the same folder without TLS, so the request would succeed if the client were willing
    // to use plain HTTP.
    test::HttpServer plain(site_.Path());
    Result<http::Response> answer =
        http::Client(Options()).Send({http::Method::Get, plain.Url("/hello.txt"), {}, {}, {}});
    EXPECT_FALSE(answer);
}

TEST_F(Https, EachTimeOutEndsAStalledExchange) {
    // What the limits separate lies far from them: an answer that comes after ten minutes or
    // never, and one after 300 ms against a limit of 20 s.
    test::SilentServer silent;
    // Ten minutes stand for an answer that does not come; no row may wait for it.
    server_.Answer("/late", Late(600000));
    server_.Answer("/slow", Late(300));
    server_.Answer("/stalls", Broken(2, -1, false));
    // A short limit for connecting as well, used in the rows where connecting or the handshake is
    // what fails. The other rows leave 20 seconds for it and test the wait for the answer alone.
    const http::ClientOptions oneSecond{server_.CaFile(), 1000, 1000};
    struct Row {
        const char* name;
        std::string url;
        std::string error;  // the start of the error; empty: the exchange succeeds
        http::ClientOptions options;
    } rows[] = {
        {"nothing listens", test::RefusingOrigin() + "/hello.txt", "Failed to connect", oneSecond},
        {"the handshake is never answered", silent.Origin() + "/hello.txt",
         "SSL connection timeout", oneSecond},
        {"the answer comes too late", Url("/late"), "the server sent nothing for 1000 ms",
         Options(1000)},
        {"the body stalls", Url("/stalls"), "the server sent nothing for 1000 ms", Options(1000)},
        {"the answer comes in time", Url("/slow"), "", Options(20000)},
    };
    for (const auto& row : rows) {
        auto start = std::chrono::steady_clock::now();
        Result<http::Response> answer =
            http::Client(row.options).Send({http::Method::Get, row.url, {}, {}, {}});
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        // Any text starts with the empty string, so for the row that should succeed it is the next
        // check that proves success.
        EXPECT_TRUE(StartsWith(answer.Error(), row.error))
            << row.name << ": \"" << answer.Error() << "\"";
        EXPECT_EQ(answer.Ok(), row.error.empty()) << row.name;
        // Each of these failures is marked as the server being out of reach, a body that stalls
        // halfway included.
        EXPECT_TRUE(answer.Ok() || answer.Fail().unreachable) << row.name;
        // A time-out ends it then, not at a default's 8 s or later.
        if (!row.error.empty()) {
            EXPECT_LT(seconds.count(), 7.5) << row.name;
        }
    }
}

TEST_F(Https, ABodyGoesIntoAFileWithItsDigest) {
    // 3,145,745 bytes: many buffers' worth, plus 17 bytes so that the last piece is not a full
    // one. A client that loses or repeats a piece at a boundary changes the length or the digest.
    const std::string big = Noise(3 * 1048576 + 17);
    WriteFile(site_.Path() / "big.bin", big);
    std::string file = out_ / "big.bin";
    // Longer than the new content, so that old bytes left at the end would show in the comparison.
    WriteFile(file, std::string(5 * 1048576, 'x'));  // an older, longer file is truncated
    http::Client client(Options(5000));
    Result<http::Response> answer = client.Send({http::Method::Get, Url("/big.bin"), {}, file, {}});
    ASSERT_TRUE(answer) << answer.Error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->bytes, big.size());
    EXPECT_EQ(answer->sha256, Sha256Hex(big));
    // A body that goes to a file is not kept in memory as well; the digest and the byte count come
    // back in its place.
    EXPECT_EQ(answer->body, "");
    EXPECT_TRUE(test::ReadFile(file) == big);

    // A file that cannot be created is a local fault, so it is not marked as unreachable. It is
    // found before anything is sent, which the request count of 0 below confirms.
    Result<http::Response> missing =
        client.Send({http::Method::Get, Url("/hello.txt"), {}, out_ / "no/such/folder/x", {}});
    EXPECT_TRUE(StartsWith(missing.Error(), "cannot create " + out_ / "no/such/folder/x" + ": "))
        << missing.Error();
    EXPECT_FALSE(missing.Fail().unreachable);
    EXPECT_EQ(server_.CountOf("/hello.txt"), 0);
}

TEST_F(Https, ABodyInMemoryEndsOneByteBeyondItsLimit) {
    server_.Answer("/big", Repeated("x", k50MB));
    server_.Answer("/endless", Repeated("[", -1));
    // Pieces keep arriving, so the limit on silence would never end this exchange. A second limit,
    // on the answer as a whole, has to, and it gives an error text of its own.
    server_.Answer("/trickles", Repeated(" ", -1, 200));
    struct Row {
        const char* name;
        const char* path;
        // The client stops after this many bytes plus one. The extra byte lets the caller tell a
        // body that just fits from one that is too long: "hello" under a limit of 4 comes back
        // with 5 bytes, under a limit of 2 as "hel". 0 means no limit.
        std::size_t maxBody;
        std::string body;     // what the answer holds
        std::string failure;  // empty: answered
    } rows[] = {
        {"within the limit", "/hello.txt", 5, "hello", ""},
        {"one byte beyond", "/hello.txt", 4, "hello", ""},
        {"far beyond", "/hello.txt", 2, "hel", ""},
        {"no limit", "/hello.txt", 0, "hello", ""},
        {"a 50 MB body", "/big", 1048576, std::string(1048577, 'x'), ""},
        {"a body that never ends", "/endless", 1048576, std::string(1048577, '['), ""},
        {"a body that trickles without end", "/trickles", 1048576, "",
         "the server did not finish its answer within 1000 ms"},
    };
    http::Client client(Options());
    for (const auto& row : rows) {
        http::Request request{http::Method::Get, Url(row.path), {}, {}, {}, row.maxBody};
        Result<http::Response> answer = client.Send(request);
        // Reaching the limit is not an error: the exchange ends early, the status remains 200, and
        // the caller decides what to make of the length.
        EXPECT_EQ(answer.Error(), row.failure) << row.name;
        if (!answer) {
            EXPECT_TRUE(answer.Fail().unreachable) << row.name;
            continue;
        }
        EXPECT_EQ(answer->status, 200) << row.name;
        EXPECT_TRUE(answer->body == row.body) << row.name << ": " << answer->body.size();
        // Counts what was taken over and not what the server had to offer: 1,048,577 for the 50 MB
        // body.
        EXPECT_EQ(answer->bytes, row.body.size()) << row.name;
    }
}

TEST_F(Https, AFileIsMadeAfreshForTheUserAlone) {
    const std::string file = out_ / "download.zip";
    // The target of the link. Its content must still be "kept" at the end, which proves that the
    // download replaced the link and did not write through it.
    const std::string elsewhere = out_ / "elsewhere";
    struct Row {
        const char* name;
        std::function<void()> setup;
    } rows[] = {
        {"no file yet", [] {}},
        {"an older file of ours",
         [&] {
             WriteFile(file, "older content, longer than the new");
             fs::permissions(file, fs::perms(0666));
         }},
        {"a link of ours to another file", [&] { fs::create_symlink(elsewhere, file); }},
        {"a link to nowhere", [&] { fs::create_symlink(out_ / "nowhere", file); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // fs::remove takes away a link itself and not what it points to, so each row starts
        // without the name whatever the row before left there.
        fs::remove(file);
        WriteFile(elsewhere, "kept");
        row.setup();
        Result<http::Response> answer =
            http::Client(Options()).Send({http::Method::Get, Url("/hello.txt"), {}, file, {}});
        ASSERT_TRUE(answer) << answer.Error();
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(test::ReadFile(file), "hello");
        // The older file had mode 0666. Writing into it would have kept that mode, so 0600 shows
        // that the file was created anew.
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(test::ReadFile(elsewhere), "kept");
        // Opening the dangling link for writing would have created its target.
        EXPECT_FALSE(fs::exists(out_ / "nowhere"));
    }
    // Giving a file to another user needs root, so for other users the test ends here.
    if (geteuid() != 0) return;
    // Someone else's file at the name is neither used nor removed.
    WriteFile(file, "someone else's");
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    Result<http::Response> refused =
        http::Client(Options()).Send({http::Method::Get, Url("/hello.txt"), {}, file, {}});
    // "File exists" is what exclusive creation reports when the name is taken. The client could
    // not clear the name, and it gives up instead of writing into a file that belongs to someone
    // else.
    EXPECT_EQ(refused.Error(), "cannot create " + file + ": File exists");
    EXPECT_EQ(test::ReadFile(file), "someone else's");
}

TEST_F(Https, AFormPostCarriesItsBody) {
    server_.Answer("/vozivuze/feedback", Status(200, "OK"));
    // The expected form of this text is spelled out below: the blank becomes %20, the slash %2F,
    // the question mark %3F, and é becomes its two UTF-8 bytes, %C3%A9.
    const std::string form = "email=a%40b.example&text=" + PercentEncode("Hi there/é?");
    Result<http::Response> answer = http::Client(Options()).Send(
        {http::Method::PostForm, Url("/vozivuze/feedback"), form, {}, {}});
    ASSERT_TRUE(answer) << answer.Error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "OK");
    auto requests = server_.Requests();
    // Exactly one request, so the form was not sent a second time. The index below relies on it
    // too.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "email=a%40b.example&text=Hi%20there%2F%C3%A9%3F");
}

// ---- FetchText and DownloadFile ----

TEST_F(Https, FetchTextGivesTheBodyOrWhyNot) {
    server_.Answer("/broken", Status(500, "server error"));
    // An empty body with status 200 is a success that yields an empty text. Whether that is of any
    // use is left to the caller; the component check counts it as not having reached the server.
    server_.Answer("/empty", Status(200, ""));
    struct Row {
        const char* path;
        const char* text;
        const char* failure;
    } rows[] = {{"/hello.txt", "hello", ""},
                {"/missing", "", "HTTP 404"},
                {"/broken", "", "HTTP 500"},
                {"/empty", "", ""}};
    for (const auto& row : rows) {
        // Here a status such as 404 does become a failure, unlike in the client below it, where it
        // is an answer like any other.
        Result<std::string> text = FetchText(Url(row.path), Options());
        EXPECT_EQ(text ? *text : "", row.text) << row.path;
        EXPECT_EQ(text.Error(), row.failure) << row.path;
    }
}

TEST_F(Https, DownloadFileKeepsOnlyAWholeCheckedFile) {
    // 200,000 bytes, which gives the figures in the rows: one byte more announced reads "200000 of
    // 200001", and a cut after 1000 leaves 199,000.
    const std::string archive = Noise(200000);
    const std::string digest = Sha256Hex(archive);
    const auto size = static_cast<std::int64_t>(archive.size());
    WriteFile(site_.Path() / "a.zip", archive);
    // The damaged replies need a whole file behind them, so each fault has its own copy of the
    // good archive under its own name.
    for (const char* name : {"altered.zip", "cut.zip", "stalls.zip"})
        WriteFile(site_.Path() / name, archive);
    server_.Answer("/altered.zip", Broken(-1, -1, true));
    server_.Answer("/cut.zip", Broken(-1, 1000, false));
    server_.Answer("/stalls.zip", Broken(1000, -1, false));
    server_.Answer("/broken.zip", Status(500, "server error"));
    struct Row {
        const char* name;
        const char* path;
        std::string sha256;
        // 0 means that no size was announced; the length is then not compared and the digest
        // decides alone.
        std::int64_t size;
        std::string failure;  // the start of the failure text; empty: success
    } rows[] = {
        {"whole and checked", "/a.zip", digest, size, ""},
        {"digest in capitals", "/a.zip", Upper(digest), size, ""},
        {"no size given", "/a.zip", digest, 0, ""},
        {"one byte short", "/a.zip", digest, size + 1,
         "incomplete download (200000 of 200001 bytes)"},
        {"altered", "/altered.zip", digest, size, "integrity check failed"},
        {"no digest", "/a.zip", "", size, "integrity check failed"},
        {"digest not 64 hex digits", "/a.zip", "abc", size, "integrity check failed"},
        {"missing", "/missing.zip", digest, size, "HTTP 404"},
        {"server error", "/broken.zip", digest, size, "HTTP 500"},
        {"connection cut", "/cut.zip", digest, size, "transfer closed with 199000 bytes"},
        {"stalls", "/stalls.zip", digest, size, "the server sent nothing for 1000 ms"},
    };
    for (const auto& row : rows) {
        std::string file = out_ / "download.zip";
        // Something older already lies at the target. On success it must be replaced, and on
        // failure it must be gone too, so that nobody takes it for the new download.
        WriteFile(file, "older content");
        // The server counts requests over the whole test and several rows share /a.zip, so the
        // difference is what belongs to this row.
        int before = server_.CountOf(row.path);
        Result<void> done = DownloadFile({Url(row.path), file, row.sha256, row.size}, Options());
        const bool ok = done.Ok();
        const std::string failure = done.Error();
        EXPECT_EQ(ok, row.failure.empty()) << row.name;
        EXPECT_TRUE(StartsWith(failure, row.failure)) << row.name << ": \"" << failure << "\"";
        EXPECT_EQ(failure.empty(), row.failure.empty()) << row.name;
        if (ok)
            EXPECT_TRUE(test::ReadFile(file) == archive) << row.name;
        else
            EXPECT_FALSE(fs::exists(file)) << row.name;
        // Without a digest to check against, nothing is fetched at all.
        EXPECT_EQ(server_.CountOf(row.path) - before, IsSha256Text(row.sha256) ? 1 : 0) << row.name;
    }
    // Uses a file as if it were a folder. The system answers "Not a directory", a different reason
    // from the missing folder in the client's test.
    std::string unwritable = (site_.Path() / "a.zip" / "download.zip").string();
    Result<void> unwritten = DownloadFile({Url("/a.zip"), unwritable, digest, size}, Options());
    EXPECT_FALSE(unwritten);
    EXPECT_EQ(unwritten.Error(), "cannot create " + unwritable + ": Not a directory");
}

// ---- Components ----

struct Outcome {
    // What EnsureComponents hands back: the failure text, empty on success; whether the server
    // could not be reached; and the status texts in the order they came.
    std::string err;
    bool offline = false;
    std::vector<std::string> statuses;
};

// Runs one component pass with a new updater, as a start of the program would, on the test thread.
// Two calls with the same settings therefore act like two starts, with nothing shared but the
// folders and the server.
Outcome Ensure(const UpdaterSettings& settings) {
    RecordingDialogs dialogs;
    TUpdater updater({dialogs, RunHere, [] {}}, settings);
    Outcome outcome;
    updater.EnsureComponents(
        [&outcome](const std::string& text) { outcome.statuses.push_back(text); }, outcome.err,
        outcome.offline);
    // The component pass opens no box of its own; it reports through its arguments, and the
    // start-up task decides what to show.
    EXPECT_TRUE(dialogs.boxes.empty());
    return outcome;
}

// Counts archives alone: the closing slash in the prefix keeps out the list itself,
// /update/components.json. StartsWith gives a bool, which adds 0 or 1.
int ArchiveRequests(const VendorServer& server) {
    int count = 0;
    for (const auto& request : server.Requests())
        count += StartsWith(request.path, "/update/components/");
    return count;
}

TEST(UpdaterSettings, DefaultsFollowTheRunningProgramAndItsTemporaryFolder) {
    TempFolder temp("tempenv");
    // Changed for the length of the test and put back afterwards; the default download folder is
    // derived from it.
    test::ScopedEnv env("TEMP", temp.Path().string());
    UpdaterSettings settings = DefaultUpdaterSettings();
    EXPECT_EQ(settings.origin, TEST_VENDOR_ORIGIN);
    EXPECT_EQ(settings.exeDir, platform::ProgramDir());
    EXPECT_EQ(fs::path(settings.exePath).filename(), "update_tests");
    EXPECT_EQ(settings.downloadDir, temp / "Vozivuze_update");
    EXPECT_EQ(settings.currentVersion, TEST_FILE_VERSION);
    EXPECT_EQ(settings.releaseKey, TEST_RELEASE_KEY);
    // The limits in milliseconds: 8 and 10 seconds for the two small documents, 15 seconds to
    // connect for an archive, 15 minutes for its answer and 3 minutes to unpack it.
    EXPECT_EQ(settings.releaseTimeoutMs, 8000);
    EXPECT_EQ(settings.listTimeoutMs, 10000);
    EXPECT_EQ(settings.archiveConnectTimeoutMs, 15000);
    EXPECT_EQ(settings.archiveResponseTimeoutMs, 900000);
    EXPECT_EQ(settings.unpackTimeoutMs, 180000);

    RecordingDialogs dialogs;
    // Constructing the updater is enough to create the download folder, closed to everyone but its
    // owner.
    TUpdater updater({dialogs, RunHere, [] {}}, settings);
    EXPECT_TRUE(fs::is_directory(settings.downloadDir));
    EXPECT_EQ(ModeOf(settings.downloadDir), 0700u);
}

TEST(Components, ADownloadFolderOpenToOthersIsClosedBeforeUse) {
    // From open to all down to a single bit: 0730 lets the group in and 0701 only lets others pass
    // through. None of them may survive.
    for (unsigned mode : {0777u, 0755u, 0730u, 0701u}) {
        SCOPED_TRACE(mode);
        Stage stage;
        fs::create_directory(stage.ProgramPath("vlc"));
        stage.PublishComponents(
            {stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
        // Made before the updater exists, so it meets a folder that it did not create.
        fs::create_directory(stage.settings.downloadDir);
        fs::permissions(stage.settings.downloadDir, fs::perms(mode));
        // The folder is tightened and then used; its open mode is not a reason to fail the pass.
        EXPECT_EQ(Ensure(stage.settings).err, "");
        EXPECT_EQ(ModeOf(stage.settings.downloadDir), 0700u);
        EXPECT_TRUE(fs::exists(stage.ProgramPath("ffmpeg")));
    }
}

TEST(Components, NothingMissingMeansNoRequest) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    fs::create_directory(stage.ProgramPath("vlc"));
    stage.PublishComponents({stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
    RecordingDialogs dialogs;
    // Asks the question alone, before the full pass. Both must agree that there is nothing to do,
    // though a list is published and ready.
    EXPECT_FALSE(TUpdater({dialogs, RunHere, [] {}}, stage.settings).ComponentsNeeded());
    Outcome outcome = Ensure(stage.settings);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(outcome.offline);
    // Not even the text about checking the connection appears, because the pass ends before its
    // first step.
    EXPECT_TRUE(outcome.statuses.empty());
    EXPECT_TRUE(stage.server.Requests().empty());
}

TEST(Components, MissingOnesAreDownloadedCheckedUnpackedAndTheirArchivesDeleted) {
    Stage stage;
    stage.PublishComponents(
        {stage.Component("ffmpeg", "FFmpeg", "ffmpeg-linux.zip", test::FfmpegArchive()),
         stage.Component("vlc", "VLC", "vlc-linux.zip", test::VlcArchive())});
    Outcome outcome = Ensure(stage.settings);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(outcome.offline);
    // One check of the connection for the whole pass, then two texts for each component. Both
    // archives are smaller than 1 MiB, which whole megabytes show as 0.
    EXPECT_EQ(outcome.statuses,
              (std::vector<std::string>{"Checking the Internet connection...",
                                        "Preparing FFmpeg (0 MB)...", "Installing FFmpeg...",
                                        "Preparing VLC (0 MB)...", "Installing VLC..."}));
    // The execute bits must survive the archive, since the program starts this file; the next line
    // does so to prove it.
    EXPECT_EQ(ModeOf(stage.ProgramPath("ffmpeg")), 0755u);
    EXPECT_EQ(platform::RunChild({{stage.ProgramPath("ffmpeg"), "-version"}, {}, {}, 30000}), 0);
    EXPECT_EQ(test::ReadFile(stage.ProgramPath("vlc/libvlc.so.5")), "not a library");
    EXPECT_TRUE(stage.Downloads().empty());

    // Taken after the first pass. The same figure after the second one shows that installed
    // components are recognised without asking the server.
    int requests = static_cast<int>(stage.server.Requests().size());
    EXPECT_EQ(Ensure(stage.settings).err, "");
    EXPECT_EQ(static_cast<int>(stage.server.Requests().size()), requests);
}

TEST(Components, OnlyWhatIsMissingIsFetchedAndUnknownIdsEveryTime) {
    Stage stage;
    WriteFile(stage.ProgramPath("ffmpeg"), "ffmpeg");
    // Known ids are matched without regard to case, so "FFMPEG" finds the ffmpeg already there.
    // For an unknown id the updater has no way to tell whether it is installed, so "extra" is
    // fetched in each pass that takes place.
    stage.PublishComponents(
        {stage.Component("FFMPEG", "FFmpeg", "ffmpeg.zip", test::FfmpegArchive()),
         stage.Component("vlc", "VLC", "vlc.zip", test::VlcArchive()),
         stage.Component("extra", "Extra", "extra.zip",
                         test::ZipBytes({{"extra/readme.txt", "extra"}}))});
    EXPECT_EQ(Ensure(stage.settings).err, "");
    EXPECT_EQ(stage.server.CountOf("/update/components/ffmpeg.zip"), 0);
    EXPECT_EQ(stage.server.CountOf("/update/components/vlc.zip"), 1);
    EXPECT_EQ(stage.server.CountOf("/update/components/extra.zip"), 1);
    EXPECT_EQ(test::ReadFile(stage.ProgramPath("ffmpeg")), "ffmpeg");
    EXPECT_EQ(test::ReadFile(stage.ProgramPath("extra/readme.txt")), "extra");

    EXPECT_EQ(Ensure(stage.settings).err, "");  // nothing needed: no pass at all
    EXPECT_EQ(stage.server.CountOf("/update/components/extra.zip"), 1);

    // One known component missing is enough for a new pass, and that pass fetches the unknown
    // "extra" again as well.
    fs::remove_all(stage.ProgramPath("vlc"));
    EXPECT_EQ(Ensure(stage.settings).err, "");
    EXPECT_EQ(stage.server.CountOf("/update/components/vlc.zip"), 2);
    EXPECT_EQ(stage.server.CountOf("/update/components/extra.zip"), 2);
}

TEST(Components, TheSizeIsShownInWholeMegabytes) {
    Stage stage;
    json entry = stage.Component("ffmpeg", "FFmpeg", "f.zip", "x");
    // 52,429,800 bytes, which is 50 MiB and 1000 bytes over; the division rounds down to 50.
    entry["size"] = 50 * 1048576 + 1000;
    // Takes the archive off the server, so that the pass ends with a 404 right after the text with
    // the size and the announced size need not be true.
    fs::remove(stage.site.Path() / "update/components/f.zip");
    stage.PublishComponents({entry});
    Outcome outcome = Ensure(stage.settings);
    ASSERT_EQ(outcome.statuses.size(), 2u);
    EXPECT_EQ(outcome.statuses[1], "Preparing FFmpeg (50 MB)...");
    EXPECT_EQ(outcome.err, "FFmpeg: HTTP 404");
}

TEST(Components, EveryFaultGivesItsTextAndLeavesNothingBehind) {
    test::SilentServer silent;
    // The archive is made by the test support code, so its size is asked for and not written down;
    // the row with the missing byte builds both of its figures from it.
    const std::string archiveSize = std::to_string(test::FfmpegArchive().size());
    const std::string offline = "the download server could not be reached within 5 seconds (";
    const std::string archivePath = "/update/components/ffmpeg.zip";
    struct Row {
        const char* name;
        // May change the settings, the server's answers, or the entry. A changed entry takes
        // effect when the row publishes it again, since the list was already written before the
        // setup.
        std::function<void(Stage&, json& entry)> setup;
        std::string err;  // the start of AErr; a row whose text ends in "(" also ends in ")"
        bool offline;
    } rows[] = {
        {"server refuses the connection",
         [](Stage& s, json&) { s.settings.origin = test::RefusingOrigin(); },
         offline + "Failed to connect to 127.0.0.1 port", true},
        {"certificate not trusted", [](Stage& s, json&) { s.settings.caFile.clear(); },
         offline + "SSL certificate problem: unable to get local issuer certificate)", true},
        {"handshake never answered",
         [&silent](Stage& s, json&) { s.settings.origin = silent.Origin(); },
         offline + "SSL connection timeout)", true},
        {"list answered too late",
         [](Stage& s, json&) {
             s.settings.listTimeoutMs = 5000;  // connecting too: room for a loaded handshake
             s.server.Answer("/update/components.json", Late(600000));
         },
         "the download server could not be reached within 5 seconds (the server sent nothing for "
         "5000 ms)",
         true},
        {"list missing",
         [](Stage& s, json&) { fs::remove(s.site.Path() / "update/components.json"); },
         offline + "HTTP 404)", true},
        {"list server error",
         [](Stage& s, json&) { s.server.Answer("/update/components.json", Status(500, "x")); },
         offline + "HTTP 500)", true},
        {"list empty",
         [](Stage& s, json&) { s.server.Answer("/update/components.json", Status(200, "")); },
         offline + ")", true},
        {"list is HTML",
         [](Stage& s, json&) { s.Publish("components.json", "<html><p>Welcome</p></html>"); },
         "component list unreadable", false},
        {"list is a JSON array", [](Stage& s, json&) { s.Publish("components.json", "[]"); },
         "component list unreadable", false},
        {"list nested 100,000 deep",
         [](Stage& s, json&) { s.Publish("components.json", test::NestedArrays(100000)); },
         "component list unreadable", false},
        {"list of 50 MB",
         [](Stage& s, json&) { s.server.Answer("/update/components.json", Repeated("{", k50MB)); },
         "component list unreadable", false},
        {"list that never ends",
         [](Stage& s, json&) { s.server.Answer("/update/components.json", Repeated(" ", -1)); },
         "component list unreadable", false},
        {"list trickles without end",
         [](Stage& s, json&) {
             s.settings.listTimeoutMs = 5000;  // far beyond the trickle's 100 ms between pieces
             s.server.Answer("/update/components.json", Repeated(" ", -1, 200));
         },
         "the download server could not be reached within 5 seconds (the server did not finish "
         "its answer within 5000 ms)",
         true},
        {"components not an array",
         [](Stage& s, json& e) {
             // Puts the entry directly under "components", an object where an array is expected:
             // readable JSON, but no list.
             json list = json::object();
             list["components"] = e;
             s.Publish("components.json", list.dump());
         },
         "component list empty", false},
        {"no components", [](Stage& s, json&) { s.Publish("components.json", "{}"); },
         "component list empty", false},
        {"entries not objects",
         [](Stage& s, json&) { s.Publish("components.json", R"({"components":[1,"ffmpeg",[]]})"); },
         "", false},
        {"no entries", [](Stage& s, json&) { s.PublishComponents({}); }, "", false},
        {"file with a path",
         [](Stage& s, json& e) {
             // Would lead back to the very archive, yet a name with a path in it is not accepted.
             // The entry is passed over without an error, like an element that is not an object.
             e["file"] = "../components/ffmpeg.zip";
             s.PublishComponents({e});
         },
         "", false},
        {"archive one byte short",
         [](Stage& s, json& e) {
             // The archive itself is whole; only the size in the list is one too high, so the
             // comparison of lengths fails before the digest comes into play.
             e["size"] = e["size"].get<std::int64_t>() + 1;
             s.PublishComponents({e});
         },
         "FFmpeg: incomplete download (" + archiveSize + " of " +
             std::to_string(std::stoll(archiveSize) + 1) + " bytes)",
         false},
        {"archive altered",
         [&](Stage& s, json&) { s.server.Answer(archivePath, Broken(-1, -1, true)); },
         "FFmpeg: integrity check failed", false},
        {"entry without sha256",
         [](Stage& s, json& e) {
             // Without a digest the archive could not be checked, so it is not requested at all;
             // the check at the end of the loop reads this same entry.
             e.erase("sha256");
             s.PublishComponents({e});
         },
         "FFmpeg: integrity check failed", false},
        {"archive missing",
         [](Stage& s, json&) { fs::remove(s.site.Path() / "update/components/ffmpeg.zip"); },
         "FFmpeg: HTTP 404", false},
        {"archive server error",
         [&](Stage& s, json&) { s.server.Answer(archivePath, Status(500, "x")); },
         "FFmpeg: HTTP 500", false},
        {"archive connection cut",
         [&](Stage& s, json&) { s.server.Answer(archivePath, Broken(-1, 100, false)); },
         "FFmpeg: transfer closed with", false},
        {"archive stalls",
         [&](Stage& s, json&) {
             s.settings.archiveResponseTimeoutMs = 1000;  // the body never resumes
             s.server.Answer(archivePath, Broken(100, -1, false));
         },
         "FFmpeg: the server sent nothing for 1000 ms", false},
        {"archive not a ZIP",
         [](Stage& s, json&) {
             // Size and digest fit these bytes, so the download succeeds and the fault comes to
             // light only when the updater tries to unpack them.
             s.PublishComponents({s.Component("ffmpeg", "FFmpeg", "ffmpeg.zip", "not a zip")});
         },
         "FFmpeg: unpack failed (exit 1)", false},
        {"download folder cannot be written",
         [](Stage& s, json&) {
             // The parent of the wanted folder is a plain file, so the folder cannot be created.
             WriteFile(s.temp / "file", "");
             s.settings.downloadDir = s.temp / "file/Vozivuze_update";
         },
         "FFmpeg: cannot use the download folder ", false},
        {"download folder is a link",
         [](Stage& s, json&) {
             // The link points to a real folder that could be written to. It is refused all the
             // same, and the check below makes sure that nothing arrived at its other end.
             fs::create_directory(s.temp / "elsewhere");
             fs::create_directory_symlink(s.temp / "elsewhere", s.settings.downloadDir);
         },
         "FFmpeg: cannot use the download folder ", false},
        {"updater missing", [](Stage& s, json&) { fs::remove(s.ProgramPath("updater")); },
         "FFmpeg: updater not found", false},
        {"unpack runs too long",
         [](Stage& s, json&) {
             // Takes the place of the updater and does nothing for 15 seconds against a limit of
             // 300 ms. The pass must stop waiting and report 259 as the exit code.
             WriteFile(s.ProgramPath("updater"), "#!/bin/sh\nsleep 15\n");  // far beyond it
             s.settings.unpackTimeoutMs = 300;
         },
         "FFmpeg: unpack failed (exit 259)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        // VLC is in place, so FFmpeg is the one thing missing and each text can be traced to it.
        fs::create_directory(stage.ProgramPath("vlc"));
        json entry = stage.Component("ffmpeg", "FFmpeg", "ffmpeg.zip", test::FfmpegArchive());
        stage.PublishComponents({entry});
        row.setup(stage, entry);
        Outcome outcome = Ensure(stage.settings);
        EXPECT_TRUE(StartsWith(outcome.err, row.err)) << "\"" << outcome.err << "\"";
        // A closing bracket marks an expected text that is complete, so it is compared in full, as
        // an empty one is; for the others the start is enough, because the rest varies. empty() is
        // tested first, since back() on an empty string is undefined.
        if (row.err.empty() || row.err.back() == ')') {
            EXPECT_EQ(outcome.err, row.err);
        } else if (row.err.back() == '(') {
            EXPECT_EQ(outcome.err.back(), ')');
        }
        EXPECT_EQ(outcome.offline, row.offline);
        // Whatever went wrong, no archive or part of one stays in the download folder.
        EXPECT_TRUE(stage.Downloads().empty());
        EXPECT_TRUE(!fs::exists(stage.temp / "elsewhere") ||
                    fs::is_empty(stage.temp / "elsewhere"));
        EXPECT_FALSE(fs::exists(stage.ProgramPath("ffmpeg")));
        // Nothing is fetched for a skipped entry, or for one without a digest to check.
        if (row.err.empty() || !entry.contains("sha256")) {
            EXPECT_EQ(ArchiveRequests(stage.server), 0);
        }
    }
}

TEST(Components, AFailureKeepsWhatWasInstalledBeforeIt) {
    Stage stage;
    stage.PublishComponents(
        {stage.Component("ffmpeg", "FFmpeg", "ffmpeg.zip", test::FfmpegArchive()),
         stage.Component("vlc", "VLC", "vlc.zip", test::VlcArchive())});
    // FFmpeg comes first in the list and is finished by the time the damaged VLC archive arrives.
    // The pass stops there but does not take FFmpeg back, so the next start has only VLC left to
    // fetch.
    stage.server.Answer("/update/components/vlc.zip", Broken(-1, -1, true));
    Outcome outcome = Ensure(stage.settings);
    EXPECT_EQ(outcome.err, "VLC: integrity check failed");
    // The server did answer, so a damaged archive is not counted as being offline and leads to the
    // other box text.
    EXPECT_FALSE(outcome.offline);
    EXPECT_TRUE(fs::exists(stage.ProgramPath("ffmpeg")));
    EXPECT_FALSE(fs::exists(stage.ProgramPath("vlc")));
    EXPECT_TRUE(stage.Downloads().empty());
}

TEST(ComponentsDeathTest, AProgramFolderTheUserCannotWriteFailsTheStartWithError13) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Error 13 is EACCES on Linux: the helper could not be started. The brackets in the output
    // enclose the whole failure text, so the pattern would also catch anything added to it. The
    // inner block ends before _Exit, which runs no destructors for it, so the stage is taken down
    // properly.
    EXPECT_EXIT(
        {
            {
                Stage stage;
                stage.PublishComponents(
                    {stage.Component("ffmpeg", "FFmpeg", "f.zip", test::FfmpegArchive())});
                WithoutWriteAccess user(stage);
                Outcome outcome = Ensure(stage.settings);
                std::fprintf(stderr, "[%s] archives left: %zu\n", outcome.err.c_str(),
                             stage.Downloads().size());
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[FFmpeg: could not start the helper \\(error 13\\)\\] archives left: 0");
}

// ---- The release check ----

struct ReleaseRun {
    // Lives outside the updater, so the boxes and the count can still be read after Check has
    // returned and the updater is gone.
    RecordingDialogs dialogs;
    int terminations = 0;

    void Check(const UpdaterSettings& settings) {
        // Everything runs on the test thread, so when Check returns the download and the hand-over
        // have been tried. The last callback counts where the program would end itself.
        TUpdater updater({dialogs, RunHere, [this] { ++terminations; }}, settings);
        updater.CheckForUpdate();
    }
};

TEST(Release, ThePromptNamesBothVersionsAndTheNotes) {
    struct Row {
        const char* name;
        const char* current;
        const char* version;
        // nullopt leaves the description as the stage makes it. The prompt keeps the line for the
        // notes even then, which gives the run of three line breaks before the question.
        std::optional<std::string> notes;
        const char* text;
    } rows[] = {
        {"a newer release", "1.0.31.6", "1.0.32.0", "Faster downloads",
         "A new version is available:\r\nCurrent: 1.0.31.6\r\nNew: 1.0.32.0\r\n"
         "Faster downloads\r\n\r\nUpdate now?"},
        {"no notes", "1.0.31.6", "1.0.32.0", std::nullopt,
         "A new version is available:\r\nCurrent: 1.0.31.6\r\nNew: 1.0.32.0\r\n\r\n\r\n"
         "Update now?"},
        {"a program without a version", "", "0.0.0.0", "",
         "A new version is available:\r\nCurrent: \r\nNew: 0.0.0.0\r\n\r\n\r\nUpdate now?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        stage.settings.currentVersion = row.current;
        json release = stage.Release(row.version, "new program");
        if (row.notes) release["notes"] = *row.notes;
        stage.Publish("version.json", release.dump());
        ReleaseRun run;
        run.dialogs.answers = {kNo};
        run.Check(stage.settings);
        ASSERT_EQ(run.dialogs.boxes.size(), 1u);
        EXPECT_EQ(run.dialogs.boxes[0].kind, MsgKind::Information);
        EXPECT_EQ(run.dialogs.boxes[0].buttons, unsigned{kYes | kNo});
        EXPECT_EQ(run.dialogs.boxes[0].text, row.text);
        // No is answered, so the prompt alone must not have started the download.
        EXPECT_EQ(stage.server.CountOf("/update/velmora_new"), 0);
        EXPECT_EQ(run.terminations, 0);
        EXPECT_TRUE(stage.Downloads().empty());
        // Without a key in the build no signature is asked for.
        EXPECT_EQ(stage.server.CountOf("/update/version.json.sig"), 0);
    }
}

TEST(Release, NothingIsOfferedWithoutANewerRelease) {
    struct Row {
        const char* name;
        // Edits the description, which is published after the setup, or sets an answer for
        // version.json that the server gives in place of the published file.
        std::function<void(Stage&, json& release)> setup;
    } rows[] = {
        {"the same release", [](Stage&, json& r) { r["version"] = "1.0.31.9"; }},
        {"only the third number counts", [](Stage&, json& r) { r["version"] = "2.0.1.0"; }},
        {"fewer than three parts", [](Stage&, json& r) { r["version"] = "1.0"; }},
        {"no version", [](Stage&, json& r) { r.erase("version"); }},
        {"no url", [](Stage&, json& r) { r.erase("url"); }},
        {"an empty url", [](Stage&, json& r) { r["url"] = ""; }},
        {"no sha256", [](Stage&, json& r) { r.erase("sha256"); }},
        {"a sha256 that is not 64 hex digits", [](Stage&, json& r) { r["sha256"] = "abc"; }},
        {"HTML",
         [](Stage& s, json&) {
             s.server.Answer("/update/version.json", Status(200, "<html></html>"));
         }},
        {"a JSON array", [](Stage&, json& r) { r = json::array({r}); }},
        {"an array nested 100,000 deep",
         [](Stage& s, json&) {
             s.server.Answer("/update/version.json", Status(200, test::NestedArrays(100000)));
         }},
        {"a newer release with a member nested 100,000 deep",
         [](Stage& s, json& r) {
             std::string text = r.dump();
             // Inserted just after the opening brace, so the rest is still a complete description
             // of a newer release. Only the depth of the added member can be the reason for
             // refusing it.
             text.insert(1, R"("x":)" + test::NestedArrays(100000) + ",");
             s.server.Answer("/update/version.json", Status(200, text));
         }},
        {"a 50 MB body",
         [](Stage& s, json&) { s.server.Answer("/update/version.json", Repeated(" ", k50MB)); }},
        {"a body that never ends",
         [](Stage& s, json&) { s.server.Answer("/update/version.json", Repeated("{", -1)); }},
        {"a body that trickles without end",
         [](Stage& s, json&) { s.server.Answer("/update/version.json", Repeated(" ", -1, 200)); }},
        {"missing",
         [](Stage& s, json&) { s.server.Answer("/update/version.json", Status(404, "")); }},
        {"server error",
         [](Stage& s, json&) { s.server.Answer("/update/version.json", Status(500, "")); }},
        {"answered too late",
         [](Stage& s, json&) {
             s.settings.releaseTimeoutMs = 1000;
             s.server.Answer("/update/version.json", Late(600000));
         }},
        {"server refuses the connection",
         [](Stage& s, json&) { s.settings.origin = test::RefusingOrigin(); }},
        {"certificate not trusted", [](Stage& s, json&) { s.settings.caFile.clear(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        json release = stage.Release("1.0.32.0", "new program");
        row.setup(stage, release);
        stage.Publish("version.json", release.dump());
        ReleaseRun run;
        run.Check(stage.settings);
        // The release check keeps its failures to itself: a server that is down, a document that
        // cannot be read and an old release all look the same to the user, who sees nothing.
        EXPECT_TRUE(run.dialogs.boxes.empty());
        EXPECT_EQ(stage.server.CountOf("/update/velmora_new"), 0);
        EXPECT_EQ(run.terminations, 0);
    }
}

TEST(Release, WithAKeyOnlyADescriptionSignedByItIsOffered) {
    // Shared by the rows; the key that the program is to accept is made anew for each stage.
    const test::ReleaseKey other;
    struct Row {
        const char* name;
        // Publishes the signature of `text` by `key`, or something else in its place.
        std::function<void(Stage&, const test::ReleaseKey& key, const std::string& text)> sign;
        bool offered;
    } rows[] = {
        {"signed",
         [](Stage& s, const test::ReleaseKey& k, const std::string& t) {
             s.Publish("version.json.sig", k.Sign(t));
         },
         true},
        {"signature missing", [](Stage&, const test::ReleaseKey&, const std::string&) {}, false},
        {"signature malformed",
         [](Stage& s, const test::ReleaseKey&, const std::string&) {
             s.Publish("version.json.sig", "c2lnbmF0dXJl\n");
         },
         false},
        {"signature over other bytes",
         [](Stage& s, const test::ReleaseKey& k, const std::string& t) {
             // The right key, but over one line break more than was published, so the signature
             // does not fit.
             s.Publish("version.json.sig", k.Sign(t + "\n"));
         },
         false},
        {"signature by another key",
         [&other](Stage& s, const test::ReleaseKey&, const std::string& t) {
             s.Publish("version.json.sig", other.Sign(t));
         },
         false},
        {"signature answered too late",
         [](Stage& s, const test::ReleaseKey& k, const std::string& t) {
             // Published correctly and then held back for ten minutes; a signature that does not
             // arrive in time must count as none.
             s.settings.releaseTimeoutMs = 1000;
             s.Publish("version.json.sig", k.Sign(t));
             s.server.Answer("/update/version.json.sig", Late(600000));
         },
         false},
        {"a signature that never ends",
         [](Stage& s, const test::ReleaseKey&, const std::string&) {
             s.server.Answer("/update/version.json.sig", Repeated("A", -1));
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        const test::ReleaseKey key;
        // A key in the settings is what turns the signature check on; without one the signature is
        // not even requested, as the prompt test shows.
        stage.settings.releaseKey = key.Public();
        // Kept as text and used for publishing and for signing alike. Dumping the JSON separately
        // for each would be a risk, as the signature holds for exact bytes.
        const std::string text = stage.Release("1.0.32.0", "new program").dump();
        stage.Publish("version.json", text);
        row.sign(stage, key, text);
        ReleaseRun run;
        run.dialogs.answers = {kNo};
        run.Check(stage.settings);
        EXPECT_EQ(run.dialogs.boxes.size(), row.offered ? 1u : 0u);
        // Asked for once in each row, the failing ones included: the check is not skipped, and a
        // bad signature is not requested a second time.
        EXPECT_EQ(stage.server.CountOf("/update/version.json.sig"), 1);
    }
}

TEST(Release, YesDownloadsChecksAndHandsOverToTheUpdater) {
    Stage stage;
    const std::string newProgram = "#!/bin/sh\necho new\n";
    // The old program, which must hold the new content at the end even though the running one goes
    // by another name.
    WriteFile(stage.ProgramPath("velmora"), "#!/bin/sh\necho old\n");
    // The running program has another name: the target is still "velmora", and the program
    // started again is the running one.
    stage.settings.exePath = stage.ProgramPath("velmora-1.0");
    WriteFile(stage.settings.exePath, "#!/bin/sh\ntouch \"$0.restarted\"\n");
    fs::permissions(stage.settings.exePath, fs::perms(0755));
    stage.Publish("version.json", stage.Release("1.0.32.0", newProgram).dump());
    ReleaseRun run;
    // No answer is set, and the recording dialogs let the prompt go through as a Yes, which the
    // one termination below bears out.
    run.Check(stage.settings);
    ASSERT_EQ(run.dialogs.boxes.size(), 1u);
    EXPECT_EQ(run.terminations, 1);
    // The updater works in a process of its own after Check has returned, so its result has to be
    // waited for. The mark comes from the running program's script, started again after the
    // replacement, so by then the new file is in place.
    EXPECT_TRUE(
        test::WaitFor([&] { return fs::exists(stage.settings.exePath + ".restarted"); }, 20000));
    EXPECT_EQ(test::ReadFile(stage.ProgramPath("velmora")), newProgram);
    EXPECT_TRUE(stage.Downloads().empty());
}

TEST(Release, ABadDownloadIsDeletedAndNothingIsStarted) {
    struct Row {
        const char* name;
        std::function<void(Stage&, json& release)> setup;
        // 1 where the fault lies in the transfer, 0 where the address is refused before any
        // request.
        int downloads;  // requests for the new executable
    } rows[] = {
        {"one byte short", [](Stage&, json& r) { r["size"] = r["size"].get<int>() + 1; }, 1},
        {"altered",
         [](Stage& s, json&) { s.server.Answer("/update/velmora_new", Broken(-1, -1, true)); }, 1},
        {"stalls",
         [](Stage& s, json&) { s.server.Answer("/update/velmora_new", Broken(5, -1, false)); }, 1},
        {"missing", [](Stage& s, json&) { fs::remove(s.site.Path() / "update/velmora_new"); }, 1},
        {"not https",
         [](Stage& s, json& r) {
             r["url"] = "http" + s.server.Origin().substr(5) + "/update/velmora_new";
         },
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stage stage;
        WriteFile(stage.ProgramPath("velmora"), "old");
        json release = stage.Release("1.0.32.0", "new program");
        row.setup(stage, release);
        stage.Publish("version.json", release.dump());
        ReleaseRun run;
        run.Check(stage.settings);
        // A failed download opens no second box and the program simply goes on; the old executable
        // stays as it was.
        EXPECT_EQ(run.dialogs.boxes.size(), 1u);  // the prompt alone
        EXPECT_EQ(run.terminations, 0);
        EXPECT_EQ(stage.server.CountOf("/update/velmora_new"), row.downloads);
        EXPECT_TRUE(stage.Downloads().empty());
        EXPECT_EQ(test::ReadFile(stage.ProgramPath("velmora")), "old");
    }
}

TEST(Release, AMissingUpdaterIsReportedAndTheProgramGoesOn) {
    Stage stage;
    // The download itself succeeds, so the fault appears only at the hand-over, after the file has
    // been checked.
    fs::remove(stage.ProgramPath("updater"));
    stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
    ReleaseRun run;
    run.Check(stage.settings);
    ASSERT_EQ(run.dialogs.boxes.size(), 2u);
    EXPECT_EQ(run.dialogs.boxes[1].kind, MsgKind::Error);
    EXPECT_EQ(run.dialogs.boxes[1].buttons, unsigned{kOk});
    EXPECT_EQ(run.dialogs.boxes[1].text, "Updater not found: " + stage.ProgramPath("updater"));
    EXPECT_EQ(run.terminations, 0);
    // The checked file stays in the download folder here, unlike a bad download, which is deleted.
    EXPECT_EQ(stage.Downloads(), std::vector<std::string>{"velmora_new"});
}

TEST(ReleaseDeathTest, AProgramFolderTheUserCannotWriteFailsTheStartWithError13) {
    // As in the other death tests, the program is started anew for the child instead of being
    // forked with threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The prompt goes through as a Yes, the download succeeds and the start of the updater fails
    // with EACCES, so the last box is the one about the launch. "ended 0" shows that the program
    // keeps running when the hand-over fails, and "kept 1" that the downloaded file remains.
    EXPECT_EXIT(
        {
            {
                Stage stage;
                stage.Publish("version.json", stage.Release("1.0.32.0", "new program").dump());
                WithoutWriteAccess user(stage);
                ReleaseRun run;
                run.Check(stage.settings);
                const auto& box = run.dialogs.boxes.back();
                std::fprintf(stderr, "[%s] kind %d, ended %d, kept %zu\n", box.text.c_str(),
                             static_cast<int>(box.kind), run.terminations,
                             stage.Downloads().size());
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[Failed to launch updater \\(error 13\\)\\] kind 1, ended 0, kept 1");
}

}  // namespace
}  // namespace velmora

// The address check, the form encoding and the judgement of the server's reply.

#include <gtest/gtest.h>

#include <set>

#include "feedback/logic/Feedback.h"
#include "platform/system_info.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// A domain of exactly `length` characters made of 63-letter labels and a final "com".
std::string DomainOfLength(size_t length) {
    // The three characters of "com" are the smallest domain this can build, so the length asked
    // for must be at least 3: the subtraction below is unsigned and would wrap.
    std::string domain = "com";
    while (domain.size() + 64 <= length) domain = Repeat('a', 63) + "." + domain;
    // The loop stops once another 64 characters would not fit, so at most 63 are missing here. For
    // 253 the domain grows 3, 67, 131, 195 and 58 are missing; for 254 it is 59.
    size_t missing = length - domain.size();
    // One of the missing characters is the dot, so the label gets one letter fewer: 57 for 253. It
    // has 62 letters at most, which keeps the 63-letter label limit from deciding a row meant to
    // test the whole length.
    if (missing > 0) domain = Repeat('b', missing - 1) + "." + domain;
    return domain;
}

// One address and the verdict expected for it. The address is a std::string because some rows are
// put together at run time by Repeat and DomainOfLength.
struct EmailRow {
    const char* name;
    std::string address;
    bool valid;
};

TEST(IsValidEmail, EveryStepAndBoundary) {
    // Limits come in pairs, one row on each side: labels of 63 and 64, domains of 253 and 254. The
    // control character row is split into two literals because a hex escape takes every hex digit
    // after it, and "\x01b" would be a single character. The 70-letter final label shows that the
    // 63 limit does not bind the last label. Reserved names are refused as whole domains only,
    // while a disposable domain is refused with its sub-domains too, though just at a dot:
    // "notyopmail.com" passes.
    const EmailRow rows[] = {
        {"plain", "jane.doe@mail.co", true},
        {"blanks around are trimmed", " \t jane@mail.co \r\n", true},
        {"empty", "", false},
        {"only blanks", "   ", false},
        {"space inside", "ja ne@mail.co", false},
        {"tab inside", "ja\tne@mail.co", false},
        {"comma", "a,b@mail.co", false},
        {"quoted local part", "\"jane\"@mail.co", false},
        {"parenthesis", "jane(x)@mail.co", false},
        {"semicolon", "a;b@mail.co", false},
        {"angle brackets", "<a@mail.co>", false},
        {"square bracket", "a@[127.0.0.1]", false},
        {"backslash", "a\\b@mail.co", false},
        {"other control character passes step 2",
         "a\x01"
         "b@mail.co",
         true},
        {"no at", "jane.mail.co", false},
        {"at first", "@mail.co", false},
        {"at last", "jane@", false},
        {"two ats", "a@b@mail.co", false},
        {"local starts with dot", ".jane@mail.co", false},
        {"local ends with dot", "jane.@mail.co", false},
        {"local double dot", "ja..ne@mail.co", false},
        {"local single dot and symbols", "j.a+n!e#x$%&'*/=?^`{|}~@mail.co", true},
        {"non-Latin local part", "\xD0\xB8\xD0\xBC\xD1\x8F@mail.co", true},
        {"non-Latin domain", "jane@\xD0\xBF\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0.ru", false},
        {"domain starts with dot", "a@.mail.co", false},
        {"domain ends with dot", "a@mail.co.", false},
        {"domain double dot", "a@mail..co", false},
        {"no dot in domain", "a@localhost", false},
        {"one-letter top label", "a@mail.c", false},
        {"two-letter top label", "a@mail.io", true},
        {"digit in top label", "a@mail.c0m", false},
        {"hyphen in top label", "a@mail.co-m", false},
        {"low line in top label", "a@mail.c_m", false},
        {"hyphen inside label", "a@my-mail.co", true},
        {"hyphen starts label", "a@-mail.co", false},
        {"hyphen ends label", "a@mail-.co", false},
        {"hyphen ends domain", "a@mail.co-", false},
        {"low line inside label", "a@my_mail.co", true},
        {"low line starts label", "a@_mail.co", true},
        {"63-character label", "a@" + Repeat('x', 63) + ".co", true},
        {"64-character label", "a@" + Repeat('x', 64) + ".co", false},
        {"long final label of letters", "a@x." + Repeat('y', 70), true},
        {"253-character domain", "a@" + DomainOfLength(253), true},
        {"254-character domain", "a@" + DomainOfLength(254), false},
        {"reserved example.com", "a@example.com", false},
        {"reserved example.net", "a@example.net", false},
        {"reserved example.org", "a@example.org", false},
        {"reserved in capitals", "a@EXAMPLE.COM", false},
        {"sub-domain of reserved passes", "a@mail.example.com", true},
        {"placeholder test.com", "a@test.com", false},
        {"placeholder domain.com", "a@Domain.Com", false},
        {"placeholder yourdomain.com", "a@yourdomain.com", false},
        {".local", "a@printer.local", false},
        {".invalid", "a@a.b.c.invalid", false},
        {".test", "a@several.labels.before.TEST", false},
        {"label merely ending in test", "a@mail.contest", true},
        {"label merely ending in local", "a@mail.vocal", true},
        {"disposable", "a@mailinator.com", false},
        {"disposable in capitals", "a@MAILINATOR.COM", false},
        {"sub-domain of disposable", "a@x.y.mailinator.com", false},
        {"three-label disposable", "a@10minutemail.co.uk", false},
        {"same letters without the dot", "a@notyopmail.com", true},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every row that is wrong, by
    // name and address.
    for (const auto& row : rows)
        EXPECT_EQ(IsValidEmail(row.address), row.valid) << row.name << ": " << row.address;
}

// The rows for 253 and 254 characters prove the limit only if the builder is exact, so its lengths
// are checked on their own.
TEST(IsValidEmail, DomainBuilderMakesTheLengthsItIsAskedFor) {
    EXPECT_EQ(DomainOfLength(253).size(), 253u);
    EXPECT_EQ(DomainOfLength(254).size(), 254u);
}

TEST(DisposableDomains, SeventyFourUniqueLowerCaseDomains) {
    // The count is pinned, so adding or removing a domain means changing this number as well.
    EXPECT_EQ(DisposableDomains.size(), 74u);
    // A set drops duplicates, so equal sizes mean that no domain is listed twice.
    std::set<std::string> unique(DisposableDomains.begin(), DisposableDomains.end());
    EXPECT_EQ(unique.size(), DisposableDomains.size());
    int threeLabels = 0;
    for (const auto& domain : DisposableDomains) {
        size_t dots = std::count(domain.begin(), domain.end(), '.');
        EXPECT_TRUE(dots == 1 || dots == 2) << domain;
        // The comparison adds 1 for a domain with two dots, such as "a.co.uk", and 0 for one with
        // a single dot.
        threeLabels += dots == 2;
        // The entries hold no capitals; an address typed in capitals is still refused, as the
        // MAILINATOR.COM row above shows.
        for (char c : domain) EXPECT_FALSE(c >= 'A' && c <= 'Z') << domain;
        // Runs each entry through the address check itself, so a domain that is in the list but
        // not refused by IsValidEmail fails here.
        EXPECT_FALSE(IsValidEmail("someone@" + domain)) << domain;
    }
    EXPECT_EQ(threeLabels, 1);
}

// A space becomes "+", so a real plus has to become %2B or the two could not be told apart. Text
// beyond ASCII is encoded byte by byte from its UTF-8 form: the two bytes C3 BC give %C3%BC, and a
// four-byte character gives four escapes.
TEST(FormEncode, Characters) {
    struct Row {
        const char* name;
        std::string text;
        std::string encoded;
    } rows[] = {
        {"letters and digits", "AZaz09", "AZaz09"},
        {"the ten kept characters", "!$'()*-.@_", "!$'()*-.@_"},
        {"space", "a b", "a+b"},
        {"plus", "1+1", "1%2B1"},
        {"equals and ampersand", "a=b&c", "a%3Db%26c"},
        {"tilde", "~", "%7E"},
        {"CR LF", "one\r\ntwo", "one%0D%0Atwo"},
        {"percent and slash", "%/", "%25%2F"},
        {"non-ASCII letter", "\xC3\xBC", "%C3%BC"},
        {"outside the basic plane", "\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(FormEncode(row.text), row.encoded) << row.name;
}

// The pairs are written in the order given, and a pair with an empty value still appears as
// "empty=" rather than being left out.
TEST(FormEncode, BodyKeepsOrderAndEmptyValues) {
    EXPECT_EQ(FormBody({{"name", "a b"}, {"empty", ""}, {"src", "Morvexa"}}),
              "name=a+b&empty=&src=Morvexa");
}

// The marker is looser than JSON in one way and stricter in another: capitals count, but a tab or
// line break before true does not, although JSON allows blanks of that kind. The value must be a
// bare true, not the string "true".
TEST(Reply, SuccessMarker) {
    struct Row {
        const char* name;
        std::string reply;
        bool success;
    } rows[] = {
        {"plain", R"({"ok":true})", true},
        {"spaces around the colon", R"({ "ok" : true })", true},
        {"capitals", R"({"OK":TRUE})", true},
        {"inside a larger reply", R"({"id":5,"ok":true,"x":[]})", true},
        {"tab before true", "{\"ok\":\ttrue}", false},
        {"line break before true", "{\"ok\":\r\ntrue}", false},
        {"false", R"({"ok":false})", false},
        {"string true", R"({"ok":"true"})", false},
        {"empty", "", false},
        {"HTML", "<html><body>500</body></html>", false},
    };
    for (const auto& row : rows) EXPECT_EQ(IsSuccessReply(row.reply), row.success) << row.name;
}

// The text comes from an "error" member of the outermost object only. Strings have their escapes
// resolved, numbers, true and null become their own text, and an object or array gives an empty
// string. So does a reply that cannot be parsed, such as HTML or the row lacking its closing
// brace. The last two rows differ in depth alone: 64 levels are still read, 100,000 give an empty
// text.
TEST(Reply, ServerError) {
    struct Row {
        const char* name;
        std::string reply;
        std::string error;
    } rows[] = {
        {"string", R"({"ok":false,"error":"rate limited"})", "rate limited"},
        {"escapes resolved", R"({"error":"a \"b\" \u00fc\n"})", "a \"b\" \xC3\xBC\n"},
        {"null", R"({"error":null})", "null"},
        {"integer", R"({"error":42})", "42"},
        {"negative float", R"({"error":-1.5})", "-1.5"},
        {"true", R"({"error":true})", "true"},
        {"object", R"({"error":{"code":1}})", ""},
        {"array member", R"({"error":[1]})", ""},
        {"no member", R"({"ok":false})", ""},
        {"nested only", R"({"detail":{"error":"x"}})", ""},
        {"JSON array", R"([{"error":"x"}])", ""},
        {"HTML", "<html>error</html>", ""},
        {"empty", "", ""},
        {"truncated", R"({"error":"x")", ""},
        {"markup kept as it is", R"({"error":"<b>x</b> & <a href='y'>z</a>"})",
         "<b>x</b> & <a href='y'>z</a>"},
        {"nested 64 deep", R"({"error":"x","d":)" + test::NestedArrays(63) + "}", "x"},
        {"nested 100,000 deep", R"({"error":"x","d":)" + test::NestedArrays(100000) + "}", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(ExtractServerError(row.reply), row.error) << row.name;
}

TEST(Diagnostics, OsVersionFromKernelRelease) {
    struct Row {
        const char* release;
        const char* machine;
        const char* text;
    } rows[] = {
        {"6.1.0-18-amd64", "x86_64", "Linux 6.1 build 0 x64"},
        {"5.15.153.1-microsoft-standard-WSL2", "x86_64", "Linux 5.15 build 153 x64"},
        {"6.8.12", "aarch64", "Linux 6.8 build 12 arm64"},
        {"4.19", "riscv64", "Linux 4.19 build 0"},
        {"", "x86_64", "Linux 0.0 build 0 x64"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::FormatOsVersion(row.release, row.machine), row.text) << row.release;
    // With a start position of 0, rfind can match only at the very beginning, so this is a test
    // for the prefix.
    EXPECT_EQ(WindowsVersionText().rfind("Linux ", 0), 0u);
}

TEST(Diagnostics, MachineCodeIsStableAndHidesTheId) {
    std::string code = MachineCode();
    EXPECT_EQ(code.size(), 64u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second call must give the same code, since the window test compares a sent body with a
    // code it asks for itself.
    EXPECT_EQ(code, MachineCode());
    std::string id = platform::MachineId();
    // An empty id is skipped because find("") succeeds at position 0 in any string, and the check
    // would fail with nothing revealed.
    if (!id.empty()) {
        EXPECT_EQ(code.find(id), std::string::npos);
    }
    EXPECT_EQ(AppVersionText(), "1.0.1.0");
}

}  // namespace
}  // namespace velmora

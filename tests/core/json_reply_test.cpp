// Reading the vendor server's JSON replies: the depth limit and member texts.

#include <gtest/gtest.h>

#include "core/JsonReply.h"
#include "tests/support/TestSupport.h"

namespace velmora {
namespace {

using test::NestedArrays;

// Repeating "[[]]," with this makes a long but shallow text: its length grows with the count while
// its depth stays the same.
std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The limit counts objects and arrays alike: one outer object, 62 arrays and one inner object make
// 64 levels and are read, while 63 arrays make 65 and are refused. Length does not count, since
// 20,001 sibling arrays pass, and neither do brackets inside a string.
TEST(JsonReply, DocumentsNestedDeeperThan64AreRefused) {
    struct Row {
        const char* name;
        std::string text;
        bool read;
    } rows[] = {
        {"64 arrays", NestedArrays(64), true},
        {"65 arrays", NestedArrays(65), false},
        {"100,000 arrays", NestedArrays(100000), false},
        {"64 levels of objects and arrays", "{\"a\":" + NestedArrays(62, "{\"b\":1}") + "}", true},
        {"65 levels of objects and arrays", "{\"a\":" + NestedArrays(63, "{\"b\":1}") + "}", false},
        {"deep member after a shallow one",
         R"({"version":"1.0.32.0","x":)" + NestedArrays(70) + "}", false},
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"many arrays side by side", "[" + Repeated("[[]],", 20000) + "[]]", true},
        {"not JSON", "<html>", false},
        {"truncated", NestedArrays(10).substr(0, 15), false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        // A refusal comes back as a discarded value, not as an exception, so callers have to test
        // is_discarded() before using the result.
        nlohmann::json value = ParseJsonReply(row.text);
        EXPECT_EQ(!value.is_discarded(), row.read) << row.name;
    }
}

TEST(JsonReply, MemberTextsAreSingleValuesOnly) {
    const nlohmann::json object =
        ParseJsonReply(R"({"s":"a \"b\"","n":-1.5,"i":42,"t":true,"z":null,"o":{"x":1},"a":[1]})");
    struct Row {
        const char* member;
        const char* text;
    } rows[] = {
        {"s", "a \"b\""}, {"n", "-1.5"}, {"i", "42"}, {"t", "true"},
        {"z", "null"},    {"o", ""},     {"a", ""},   {"absent", ""},
    };
    // A JSON null gives the text "null", whereas an object, an array and an absent member all give
    // "", so a caller cannot tell those three apart by the text.
    for (const auto& row : rows) EXPECT_EQ(MemberText(object, row.member), row.text) << row.member;
}

}  // namespace
}  // namespace velmora

// The web API library's readers of server answers: the numeric error code in a body, and a
// value in a raw response header block.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/np/np_web_api/np_web_api_internal.h"

namespace NpWebApiInternalFile {

namespace {

using Libraries::Np::NpWebApi::FindHeaderValue;
using Libraries::Np::NpWebApi::parseErrorCode;

// Feeds literal server text as a pointer and a size to the two readers and compares the optional
// each returns. An empty optional stands for nothing usable found, which the header cases keep
// apart from a value that is present but empty.
TEST(WebApiErrorCode, OnlyTheFirstQuotedCodeCounts) {
    struct Case {
        std::string body;
        std::optional<std::int32_t> code;
    };
    // 4294967297 is 2^32 + 1, so its low 32 bits give 1. A quoted code that is no number ends the
    // search, though a good one follows.
    const Case cases[] = {
        {R"({"error":{"code":2113541}})", 2113541},
        {R"({"code" : "-17"})", -17},
        {R"({"code":+5})", 5},
        {"\"code\"", std::nullopt},
        {R"("code":)", std::nullopt},
        {"\"code\":\t5", std::nullopt},
        {R"({"code":"x","code":5})", std::nullopt},
        {R"({"codes":5,"code":6})", 6},
        {R"({"code":4294967297})", 1},
        {"{\"cod", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseErrorCode(c.body.data(), c.body.size()), c.code);
    }
    const std::string cut = R"({"code":123)";
    // Two characters less leaves {"code":1, so the digits 23 lie just past the size.
    EXPECT_EQ(parseErrorCode(cut.data(), cut.size() - 2), 1) << "never past the given size";
    EXPECT_EQ(parseErrorCode(nullptr, 10), std::nullopt);
}

TEST(WebApiHeaderValue, NamesFoldCaseAndValuesLoseLeadingBlanks) {
    // The last line has no line end, and Content-Typo differs from the wanted name only in its
    // final letter.
    const std::string block = "HTTP/1.1 200 OK\r\nContent-Type: \t application/json\r\n"
                              "X-Trail: kept  \r\nnocolon\r\nX-Empty:\r\nContent-Typo: no\n"
                              "content-type: second";
    // The first of the two matching lines wins.
    EXPECT_EQ(FindHeaderValue(block.data(), block.size(), "content-type"), "application/json");
    EXPECT_EQ(FindHeaderValue(block.data(), block.size(), "X-TRAIL"), "kept  ");
    EXPECT_EQ(FindHeaderValue(block.data(), block.size(), "x-empty"), "");
    EXPECT_EQ(FindHeaderValue(block.data(), block.size(), "content"), std::nullopt);
    EXPECT_EQ(FindHeaderValue(block.data(), block.size(), "nocolon"), std::nullopt);
}

} // namespace

} // namespace NpWebApiInternalFile

// The HTTP library's status-code names, made from its list of codes: the system's names of its
// own codes, none for the kernel's code it also returns.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/network/http/http.h"

namespace {

using namespace Libraries::Http;

#pragma push_macro("ORBIS_ERROR_ENTRY")
#undef ORBIS_ERROR_ENTRY
// The list of codes is written as ORBIS_ERROR_ENTRY lines. For this one include the macro makes a
// table row of each; the push and pop around it give the header's own meaning back afterwards.
#define ORBIS_ERROR_ENTRY ORBIS_ERROR_NAME_ROW
constexpr Libraries::ErrorCodeName Listed[] = {
#include "core/libraries/network/http/http_errors.inc"
};
#pragma pop_macro("ORBIS_ERROR_ENTRY")

TEST(HttpStatusCodeNames, EachCodeHasTheSystemsNameAndOthersNone) {
    std::set<std::string> names;
    for (const Libraries::ErrorCodeName& row : Listed) {
        const std::string name = StatusCodeName(static_cast<std::int32_t>(row.code));
        SCOPED_TRACE(name);
        EXPECT_EQ(name, row.name);
        if (!name.empty()) {
            EXPECT_EQ(name.rfind("ORBIS_HTTP_ERROR_", 0), 0u);
            // The set refuses a name it already holds, and second is then false.
            EXPECT_TRUE(names.insert(name).second) << "two codes with one name";
        }
    }
    // Counts the distinct names that are not empty, so a new named code in the list needs this
    // number raised.
    EXPECT_EQ(names.size(), 26u);

    EXPECT_STREQ(StatusCodeName(HttpError::NotInitialized), "ORBIS_HTTP_ERROR_NOT_INITIALIZED");
    EXPECT_STREQ(StatusCodeName(HttpError::ParseHttpInvalidResponse),
                 "ORBIS_HTTP_ERROR_PARSE_HTTP_INVALID_RESPONSE");
    // A bare number, so a changed value in the list is noticed even if constant and name change
    // together.
    EXPECT_STREQ(StatusCodeName(static_cast<std::int32_t>(0x80436007)), "ORBIS_HTTP_ERROR_CONNECT");
    // A listed code without a name, zero and an unlisted code give an empty string, not a null
    // pointer, which EXPECT_STREQ would tell apart.
    EXPECT_STREQ(StatusCodeName(HttpError::KernelInvalidArgument), "");
    EXPECT_STREQ(StatusCodeName(0), "");
    EXPECT_STREQ(StatusCodeName(static_cast<std::int32_t>(0x80431002)), "");
}

} // namespace

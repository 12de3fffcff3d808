// The font library's error names, made from its list of codes: the names its Error lines give.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/font/font_internal.h"

namespace {

using namespace Libraries::Font;

#pragma push_macro("ORBIS_ERROR_ENTRY")
#undef ORBIS_ERROR_ENTRY
// The list calls this macro once per code, so giving it another body turns the same list into
// table rows. The push and pop around it restore the meaning the headers gave it.
#define ORBIS_ERROR_ENTRY ORBIS_ERROR_NAME_ROW
constexpr Libraries::ErrorCodeName Listed[] = {
#include "core/libraries/font/font_errors.inc"
};
#pragma pop_macro("ORBIS_ERROR_ENTRY")

// Walks the whole list, so a new code is tested as soon as it is added. A row without a name must
// log as FAILED, and insert reports false when a name was already seen. The count of 19 has to be
// changed along with the number of named codes.
TEST(FontErrorNames, EachNamedCodeLogsItsOwnNameAndAnyOtherCodeFailed) {
    std::set<std::string> names;
    for (const Libraries::ErrorCodeName& row : Listed) {
        const std::string logged = ErrorName(static_cast<s32>(row.code));
        SCOPED_TRACE(logged);
        if (row.name.empty()) {
            EXPECT_EQ(logged, "FAILED") << "a code used without a name";
        } else {
            EXPECT_EQ(logged, row.name);
            EXPECT_TRUE(names.insert(logged).second) << "two codes with one name";
        }
    }
    EXPECT_EQ(names.size(), 19u);

    EXPECT_STREQ(ErrorName(ORBIS_FONT_ERROR_INVALID_PARAMETER), "INVALID_PARAMETER");
    EXPECT_STREQ(ErrorName(static_cast<s32>(0x8046000A)), "INVALID_WRITING");
    EXPECT_STREQ(ErrorName(ORBIS_FONT_ERROR_NOT_BOUND), "NOT_BOUND");
    EXPECT_STREQ(ErrorName(ORBIS_FONT_ERROR_NO_GLYPH), "FAILED");
    EXPECT_STREQ(ErrorName(0), "FAILED");
    EXPECT_STREQ(ErrorName(static_cast<s32>(0x80460062)), "FAILED");
}

} // namespace

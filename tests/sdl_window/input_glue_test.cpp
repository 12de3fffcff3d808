// The gamepad types' names, made from the list of the types: SDL3's short names.
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "sdl_window/input_glue.h"

namespace {

using namespace Frontend::InputGlue;

// The rows come from the type list itself, so a type added there is checked here at once, and only
// the count of ten has to follow.
TEST(GamepadTypeNames, EachTypeHasItsListedNameAndUnknownNone) {
    std::set<std::string_view> names;
// insert().second is false for a text already in the set, so two types sharing a name fail here.
#define TYPE_ROW(name, value, text)                                                                \
    EXPECT_EQ(GamepadTypeName(GamepadType::name), text);                                           \
    if (GamepadType::name != GamepadType::Unknown) {                                               \
        EXPECT_TRUE(names.insert(text).second) << text;                                            \
    }
    ORVANE_GAMEPAD_TYPES(TYPE_ROW)
#undef TYPE_ROW
    EXPECT_EQ(names.size(), 10u);
    EXPECT_FALSE(names.contains("")) << "only Unknown has no name";
    EXPECT_EQ(GamepadTypeName(GamepadType::Unknown), "");
    // Written-out numbers and texts pin the list, which the rows cannot do alone.
    EXPECT_EQ(GamepadTypeName(static_cast<GamepadType>(6)), "ps5");
    EXPECT_EQ(GamepadTypeName(static_cast<GamepadType>(10)), "joyconpair");
    EXPECT_EQ(GamepadTypeName(static_cast<GamepadType>(11)), "");
}

} // namespace

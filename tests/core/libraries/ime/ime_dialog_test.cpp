// The text-input dialog's records, its parameter rules and panel sizes on both sides of each
// SDK threshold, its edit state built from UTF-16 buffers, and its library run through the
// exports: Init, status, result, abort, term and force close.
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/ime/ime_dialog_state.h"
#include "core/libraries/ime/sdk_version.h"
#include "imgui/overlay_fixture.h"

namespace {

using namespace Libraries::ImeDialog;
namespace Error = Libraries::Ime::ImeError;

using GameSdk = ImeTest::SdkVersion;

// One of the dialog's two settings on while this lives.
class InputSetting {
public:
    // Sets a value in the process-wide settings. The destructor writes false rather than the
    // earlier value, so the setting must be off beforehand, and two objects for the same member
    // must not overlap.
    explicit InputSetting(Setting<bool> InputSettings::*member) : member(member) {
        (EmulatorSettingsImpl::GetInstance()->input.*member).value = true;
    }
    // A copy would switch the setting off when it died, while the first object still counted on
    // it.
    InputSetting(const InputSetting&) = delete;
    InputSetting& operator=(const InputSetting&) = delete;
    ~InputSetting() {
        (EmulatorSettingsImpl::GetInstance()->input.*member).value = false;
    }

private:
    Setting<bool> InputSettings::*member;
};

// Stops at the first zero unit, so whatever lies behind the terminator has to be checked in the
// buffer itself.
std::u16string Units(const char16_t* text) {
    return std::u16string(text);
}

// max_length does not count the terminator, so the default of 16 goes with a buffer of 17 units.
// User 1 passes in every version tested here. The state built from the record writes to the buffer
// later, so the buffer must outlive it.
OrbisImeDialogParam Param(char16_t* buffer, std::uint32_t max_length = 16) {
    OrbisImeDialogParam param{};
    param.user_id = 1;
    param.max_text_length = max_length;
    param.input_text_buffer = buffer;
    return param;
}

TEST(ImeDialogRecords, AreLaidOutAsTheGameHasThem) {
    // The records' offsets are also asserted where they are declared; here a record filled by
    // bytes reads back in its fields.
    std::uint8_t bytes[sizeof(OrbisImeDialogParam)]{};
    // With the next three bytes zero this reads as 254. A narrower, signed field would give -2 and
    // fail.
    bytes[0] = 0xFE;
    bytes[4] = 4;
    bytes[32] = 0x41;
    bytes[36] = 0x10;
    const float x = 12.5f;
    std::memcpy(bytes + 48, &x, 4);
    bytes[56] = 2;
    // The last byte of the record: reserved starts at 80, so byte 95 is reserved[15].
    bytes[95] = 7;
    OrbisImeDialogParam param;
    std::memcpy(&param, bytes, sizeof(param));
    EXPECT_EQ(param.user_id, 0xFE);
    EXPECT_EQ(param.type, 4u);
    EXPECT_EQ(param.option, 0x41u);
    EXPECT_EQ(param.max_text_length, 16u);
    EXPECT_EQ(param.posx, 12.5f);
    EXPECT_EQ(param.horizontal_alignment, 2u);
    EXPECT_EQ(param.reserved[15], 7);
    EXPECT_EQ(sizeof(OrbisImeDialogResult), 16u);
    EXPECT_EQ(sizeof(OrbisImeDialogPositionAndForm), 28u);
    EXPECT_EQ(offsetof(OrbisImeDialogPositionAndForm, horizontal_alignment), 12u);
    EXPECT_EQ(offsetof(OrbisImeDialogPositionAndForm, height), 24u);
}

// Each row gives the version, the two option masks and the language mask. Neighbouring rows
// straddle a threshold: from 0x016FFFFF to 0x01700000 the legacy mask grows from 0xF7E003FF to
// 0xFFF007FF while the current one stays. New versions do not just add bits, for at 1.50 the
// current mask loses bit 27.
TEST(ImeDialogRules, MasksFollowTheSdkVersionOnBothSidesOfEachThreshold) {
    struct Case {
        std::uint32_t version;
        std::uint32_t current;
        std::uint32_t legacy;
        std::uint64_t languages;
    };
    const Case cases[] = {
        {0x01490000, 0x080002FF, 0xFF6002FF, 0x1FFFFF},
        {0x01500000, 0x000003FF, 0xF7E003FF, 0x1FFFFF},
        {0x016FFFFF, 0x000003FF, 0xF7E003FF, 0x1FFFFF},
        {0x01700000, 0x000003FF, 0xFFF007FF, 0x1FFFFF},
        {0x01750000, 0x00000BFF, 0xFFF00FFF, 0x1FFFFF},
        {0x01FFFFFF, 0x00000BFF, 0xFFF00FFF, 0x1FFFFF},
        {0x02000000, 0x00000BFF, 0xFFF00FFF, 0x11FFFFF},
        {0x02500000, 0x00000BFF, 0xFFF00FFF, 0x31FFFFF},
        {0x034FFFFF, 0x00000BFF, 0xFFF00FFF, 0x31FFFFF},
        {0x03500000, 0x00002BFF, 0xFFF02FFF, 0x31FFFFF},
        {0x04000000, 0x00006BFF, 0xFFF06FFF, 0x31FFFFF},
        {0x05000000, 0x00006BFF, 0xFFF06FFF, 0x1FF1FFFFF},
        {0x10000000, 0x00006BFF, 0xFFF06FFF, 0x3FF1FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        EXPECT_EQ(DialogOptionMask(c.version, false), c.current);
        EXPECT_EQ(DialogOptionMask(c.version, true), c.legacy);
        EXPECT_EQ(DialogLanguageMask(c.version, false), c.languages);
        // The legacy path allows languages 40 and 41 on top of the version's own mask, whatever
        // the version.
        EXPECT_EQ(DialogLanguageMask(c.version, true), c.languages | 0x30000000000ull);
    }
}

TEST(ImeDialogRules, UserIdsAndExtendedOptionsByVersion) {
    struct UserCase {
        std::uint32_t version;
        std::int32_t user;
        bool legacy;
        bool allowed;
    };
    // The values 255 and -1 pass below 1.50 or on the legacy path; version 0 counts as old. 254
    // passes on both sides of the threshold, and -2 is refused even on the legacy path.
    const UserCase users[] = {
        {0x01500000, 255, false, false}, {0x01490000, 255, false, true},
        {0x01500000, -1, false, false},  {0x01490000, -1, false, true},
        {0x01500000, 254, false, true},  {0x01490000, 254, false, true},
        {0x04500000, -2, false, false},  {0x04500000, -2, true, false},
        {0x04500000, 255, true, true},   {0x00000000, -1, false, true},
    };
    for (const UserCase& c : users) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << std::dec << " " << c.user);
        EXPECT_EQ(DialogUserIdAllowed(c.version, c.user, c.legacy), c.allowed);
    }
    struct ExtCase {
        std::uint32_t version;
        std::uint32_t option;
        bool allowed;
    };
    // Some bits need a partner as well as a version. 0x3000 passes from 2.50, but 0x2000 without
    // 0x1000 does not; 0x4080 passes from 6.00, but 0x4000 without 0x80 does not. 0x20 is missing
    // from every accepted value.
    const ExtCase options[] = {
        {0x01490000, 0xDF, true},    {0x01490000, 0x100, false}, {0x01500000, 0x1DF, true},
        {0x01500000, 0x20, false},   {0x01560000, 0xFDF, true},  {0x01550000, 0x200, false},
        {0x02000000, 0x3000, false}, {0x02500000, 0x3000, true}, {0x02500000, 0x2000, false},
        {0x05FFFFFF, 0x4080, false}, {0x06000000, 0x4080, true}, {0x06000000, 0x4000, false},
    };
    for (const ExtCase& c : options) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.option);
        EXPECT_EQ(IsValidExtendedOption(c.version, c.option), c.allowed);
    }
}

// Each case takes a record that passes and changes it in one respect, so the expected error
// belongs to that change. The version is fixed at 4.50, and the legacy flag lifts the limits on
// type, language and user.
TEST(ImeDialogRules, ValidateReturnsTheFirstBrokenRule) {
    GameSdk sdk(0x04500000);
    char16_t buffer[17]{};
    struct Case {
        const char* what;
        // A plain function pointer suffices, because the lambdas in the table capture nothing.
        void (*change)(OrbisImeDialogParam&, OrbisImeParamExtended&);
        // When false, the extended record is passed as null and the case tests the main record
        // alone.
        bool with_extended;
        bool legacy;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"fine", [](auto&, auto&) {}, true, false, Error::Ok},
        {"type 5", [](auto& p, auto&) { p.type = 5; }, false, false, Error::InvalidType},
        {"type 256", [](auto& p, auto&) { p.type = 256; }, false, false, Error::InvalidType},
        {"type 256 legacy", [](auto& p, auto&) { p.type = 256; }, false, true, Error::Ok},
        {"option bit 15", [](auto& p, auto&) { p.option = 0x8000; }, false, false,
         Error::InvalidOption},
        {"language bit 40", [](auto& p, auto&) { p.supported_languages = 1ull << 40; }, false,
         false, Error::InvalidSupportedLanguages},
        {"language bit 40 legacy", [](auto& p, auto&) { p.supported_languages = 1ull << 40; },
         false, true, Error::Ok},
        {"posx 1920", [](auto& p, auto&) { p.posx = 1920.0f; }, false, false, Error::InvalidPosX},
        {"posx 1920 over2k",
         [](auto& p, auto&) {
             // The limit is exclusive: 1920 fails on its own, but with option 0x4000 the
             // coordinates reach twice as far and the same value passes.
             p.posx = 1920.0f;
             p.option = 0x4000;
         },
         false, false, Error::Ok},
        {"posx NaN", [](auto& p, auto&) { p.posx = std::nanf(""); }, false, false,
         Error::InvalidPosX},
        {"posy -1 and posx bad", [](auto& p, auto&) { p.posy = -1.0f; }, false, false,
         Error::InvalidPosY},
        {"halign 3", [](auto& p, auto&) { p.horizontal_alignment = 3; }, false, false,
         Error::InvalidHorizontalAlignment},
        {"valign 3", [](auto& p, auto&) { p.vertical_alignment = 3; }, false, false,
         Error::InvalidVerticalAlignment},
        {"multiline password",
         [](auto& p, auto&) {
             // Bit 0 is multiline and bit 2 is password. Together they are refused even for type
             // 1, the type with which a password alone is accepted.
             p.type = 1;
             p.option = 0x5;
         },
         false, false, Error::InvalidParam},
        {"password type 0", [](auto& p, auto&) { p.option = 0x4; }, false, false,
         Error::InvalidParam},
        {"password type 1",
         [](auto& p, auto&) {
             p.type = 1;
             p.option = 0x4;
         },
         false, false, Error::Ok},
        {"multiline url",
         [](auto& p, auto&) {
             // Multiline is also refused for type 2, here without any password bit.
             p.type = 2;
             p.option = 0x1;
         },
         false, false, Error::InvalidParam},
        {"user 255", [](auto& p, auto&) { p.user_id = 255; }, false, false, Error::InvalidUserId},
        {"user 255 legacy", [](auto& p, auto&) { p.user_id = 255; }, false, true, Error::Ok},
        {"reserved", [](auto& p, auto&) { p.reserved[15] = 1; }, false, false,
         Error::InvalidReservedValue},
        {"no buffer", [](auto& p, auto&) { p.input_text_buffer = nullptr; }, false, false,
         Error::InvalidInputTextBuffer},
        {"priority 4", [](auto&, auto& e) { e.priority = 4; }, true, false, Error::InvalidExtended},
        {"ext option bit 5", [](auto&, auto& e) { e.option = 0x20; }, true, false,
         Error::InvalidExtended},
        {"ext reserved", [](auto&, auto& e) { e.reserved[59] = 1; }, true, false,
         Error::InvalidExtended},
        {"keyboard mode", [](auto&, auto& e) { e.ext_keyboard_mode = 0x4; }, true, false,
         Error::InvalidExtended},
        {"keyboard mode allowed", [](auto&, auto& e) { e.ext_keyboard_mode = 0x1C000003; }, true,
         false, Error::Ok},
        {"disable device 8", [](auto&, auto& e) { e.disable_device = 8; }, true, false,
         Error::InvalidExtended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both records are built anew for each case, so that no change carries over into the next.
        OrbisImeDialogParam param = Param(buffer);
        OrbisImeParamExtended extended{};
        c.change(param, extended);
        EXPECT_EQ(ValidateDialogParam(&param, c.with_extended ? &extended : nullptr, c.legacy),
                  c.expected);
    }
    // Declared while sdk is still alive, so this version has to take over from 4.50 for the checks
    // that follow. At 1.55 a disable_device of 1, which is within the range, is refused as well.
    GameSdk old(0x01550000);
    OrbisImeDialogParam param = Param(buffer);
    OrbisImeParamExtended extended{};
    extended.disable_device = 1;
    EXPECT_EQ(ValidateDialogParam(&param, &extended, false), Error::InvalidExtended);
    param.posx = 1919.0f;
    extended.disable_device = 0;
    EXPECT_EQ(ValidateDialogParam(&param, &extended, true), Error::Ok);
    GameSdk older(0x01490000);
    // The legacy flag does not lift the position limit: 1919 passed above, and 1920 fails even on
    // the oldest version.
    param.posx = 1920.0f;
    EXPECT_EQ(ValidateDialogParam(&param, nullptr, true), Error::InvalidPosX);
}

TEST(ImeDialogGeometry, PanelSizesByTypeOptionAndVersion) {
    struct Case {
        std::uint32_t version;
        std::uint32_t type;
        std::uint32_t option;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Option 0x4000 doubles both sides, 793x528 to 1586x1056. Multiline adds 100 to the height, as
    // in 476 to 576 and 528 to 628. Type 4 is 370 wide and grows from 470 to 521 at 1.70 and 522
    // at 2.00. In the last row the password bit gives type 0 the lower height of type 1, though a
    // dialog with that pair would be refused.
    const Case cases[] = {
        {0x04500000, 0, 0, 793, 528},   {0x04500000, 0, 0x4000, 1586, 1056},
        {0x01600000, 4, 0, 370, 470},   {0x01700000, 4, 0, 370, 521},
        {0x02000000, 4, 0, 370, 522},   {0x01000000, 1, 0x1, 793, 576},
        {0x01000000, 1, 0, 793, 476},   {0x01700000, 1, 0, 793, 528},
        {0x01600000, 0, 0x1, 793, 628}, {0x04500000, 0, 0x1, 793, 628},
        {0x01600000, 1, 0x1, 793, 576}, {0x01600000, 0, 0x4, 793, 476},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.version << " type " << c.type << " option " << c.option);
        // Lives for one round, so each case is measured under its own version.
        GameSdk sdk(c.version);
        OrbisImeDialogParam param{};
        param.type = c.type;
        param.option = c.option;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ASSERT_EQ(sceImeDialogGetPanelSize(&param, &width, &height), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(ImeDialogGeometry, ExtendedSizesShortFullScreenAndSettings) {
    struct Case {
        const char* what;
        std::uint32_t version;
        std::uint32_t type;
        std::uint32_t option;
        std::uint32_t ext_option;
        std::int32_t status;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Full screen needs both bits of 0x3000; 0x1000 alone changes nothing. The short panel needs
    // option 0x10 together with extended option 0x400: 528 shrinks to 168, or 103 for type 1, and
    // multiline again adds 100, giving 268. Version 1.60 lets 0x3000 through although 2.00 refuses
    // it, so old versions skip the check of the extended option.
    const Case cases[] = {
        {"full screen", 0x04500000, 0, 0, 0x3000, 0, 1920, 1080},
        {"full screen not yet allowed", 0x02000000, 0, 0, 0x3000, Error::InvalidExtended, 0, 0},
        {"full screen unchecked", 0x01600000, 0, 0, 0x3000, 0, 1920, 1080},
        {"full screen doubled", 0x04500000, 0, 0x4000, 0x3000, 0, 3840, 2160},
        {"bit 12 alone is not full screen", 0x04500000, 0, 0, 0x1000, 0, 793, 528},
        {"short", 0x04500000, 0, 0x10, 0x400, 0, 793, 168},
        {"short old", 0x01600000, 0, 0x10, 0x400, 0, 793, 166},
        {"short multiline", 0x04500000, 0, 0x11, 0x400, 0, 793, 268},
        {"short url without the setting", 0x04500000, 2, 0x10, 0x400, 0, 793, 168},
        {"short numeric", 0x01FFFFFF, 4, 0x10, 0x400, 0, 370, 101},
        {"short numeric new", 0x02000000, 4, 0x10, 0x400, 0, 370, 102},
        {"short basic latin", 0x04500000, 1, 0x10, 0x400, 0, 793, 103},
        {"short password multiline old", 0x01600000, 1, 0x11, 0x400, 0, 793, 266},
        {"not short", 0x04500000, 1, 0x10, 0, 0, 793, 528},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameSdk sdk(c.version);
        OrbisImeDialogParam param{};
        param.type = c.type;
        param.option = c.option;
        OrbisImeParamExtended extended{};
        extended.option = c.ext_option;
        // The sizes start at zero and the refused case expects zero, so a refusal that still wrote
        // a size would fail.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ASSERT_EQ(sceImeDialogGetPanelSizeExtended(&param, &extended, &width, &height), c.status);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    GameSdk sdk(0x04500000);
    OrbisImeDialogParam param{};
    param.type = 3;
    param.option = 0x10;
    OrbisImeParamExtended extended{};
    // Asks for the short panel (0x400) and sets bit 12 without its partner, so one record can show
    // the effect of both settings in turn.
    extended.option = 0x1400;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    {
        // With this setting on, type 3 gets the same short height as type 1, 103 instead of 168.
        InputSetting url(&InputSettings::ime_url_mail_short_panel);
        ASSERT_EQ(sceImeDialogGetPanelSizeExtended(&param, &extended, &width, &height), 0);
        EXPECT_EQ(height, 103u);
    }
    {
        // With accessibility on, bit 12 alone is enough for full screen, and it wins over the
        // short panel.
        InputSetting accessible(&InputSettings::ime_accessibility_enabled);
        ASSERT_EQ(sceImeDialogGetPanelSizeExtended(&param, &extended, &width, &height), 0);
        EXPECT_EQ(width, 1920u);
        EXPECT_EQ(height, 1080u);
    }
    // Both settings are off again once their blocks end, so the record is back to the ordinary
    // short height.
    ASSERT_EQ(sceImeDialogGetPanelSizeExtended(&param, &extended, &width, &height), 0);
    EXPECT_EQ(height, 168u);
}

class ImeDialogLogged : public ::Test::LoggedTest {};

TEST_F(ImeDialogLogged, SizeRefusalsAndTheirLines) {
    GameSdk sdk(0x04500000);
    OrbisImeDialogParam param{};
    // The 7s show that a refused call leaves the outputs alone; they are still there after every
    // refusal below.
    std::uint32_t width = 7;
    std::uint32_t height = 7;
    EXPECT_EQ(sceImeDialogGetPanelSize(nullptr, &width, &height), Error::InvalidAddress);
    EXPECT_EQ(sceImeDialogGetPanelSize(&param, nullptr, &height), Error::InvalidAddress);
    param.type = 5;
    EXPECT_EQ(sceImeDialogGetPanelSize(&param, &width, &height), Error::InvalidType);
    EXPECT_TRUE(LoggedContains("Unknown OrbisImeType: 5"));
    param.type = 0;
    param.option = 0x8000;
    EXPECT_EQ(sceImeDialogGetPanelSize(&param, &width, &height), Error::InvalidOption);
    // The option is logged as 32 binary digits; the single 1 is bit 15, the 0x8000 set above.
    EXPECT_TRUE(LoggedContains("Invalid option: 00000000000000001000000000000000"));
    param.option = 0;
    // Language 40 belongs to the legacy path, and both size exports refuse it, with and without an
    // extended record.
    param.supported_languages = 1ull << 40;
    EXPECT_EQ(sceImeDialogGetPanelSize(&param, &width, &height), Error::InvalidSupportedLanguages);
    OrbisImeParamExtended extended{};
    EXPECT_EQ(sceImeDialogGetPanelSizeExtended(&param, &extended, &width, &height),
              Error::InvalidSupportedLanguages);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 7u);
}

TEST(ImeDialogGeometry, StoredPositionsAreDoubledAndClamped) {
    struct Case {
        float x, y;
        bool over2k;
        float stored_x, stored_y;
    };
    const Case cases[] = {
        {100, 50, false, 200, 100},     {100.5f, 0, false, 201, 0},
        {-3, -1, false, 0, 0},          {1920, 1080, false, 3839, 2159},
        {3839, 2159, true, 3839, 2159}, {5000, 3000, true, 3839, 2159},
        {1000, 700, true, 1000, 700},
    };
    for (const Case& c : cases) {
        const StoredPanelPosition stored = StorePanelPosition(c.x, c.y, c.over2k);
        EXPECT_EQ(stored.x, c.stored_x) << c.x;
        EXPECT_EQ(stored.y, c.stored_y) << c.y;
    }
}

TEST(ImeDialogState, LoneSurrogatesEndTheTextButTheOriginalIsKept) {
    // Unit 2 is a low surrogate with nothing before it, and unit 4 a high one with nothing after
    // it. Decoding ends at the first, so the edited text is "ok", but the state also keeps the raw
    // units for a restore.
    char16_t buffer[6] = {u'o', u'k', 0xDC00, u'x', 0xD800, 0};
    OrbisImeDialogParam param = Param(buffer, 5);
    ImeDialogState state(&param, nullptr);
    EXPECT_STREQ(state.current_text.data(), "ok");
    EXPECT_EQ(state.caret_utf16, 2);
    // False writes the edited text and true the original. The first call ends the text after "ok";
    // the second must bring back even the units that could not be decoded.
    state.CopyTextToOrbisBuffer(false);
    EXPECT_EQ(Units(buffer), u"ok");
    state.CopyTextToOrbisBuffer(true);
    EXPECT_EQ(buffer[2], 0xDC00);
    EXPECT_EQ(buffer[4], 0xD800);
    // A high surrogate in the last unit the dialog may hold is not paired with what follows.
    char16_t cut[4] = {u'a', 0xD83D, 0xDE00, 0};
    OrbisImeDialogParam cut_param = Param(cut, 2);
    ImeDialogState cut_state(&cut_param, nullptr);
    EXPECT_STREQ(cut_state.current_text.data(), "a");
}

TEST(ImeDialogState, BuiltFromTheGamesBuffer) {
    char16_t buffer[4] = {u'a', u'b', u'c', 0};
    // A length of 2 leaves out the c, though the buffer holds it and a terminator after it.
    OrbisImeDialogParam param = Param(buffer, 2);
    const char16_t title[] = u"T\u00EFtle";
    param.title = title;
    ImeDialogState state(&param, nullptr);
    EXPECT_STREQ(state.current_text.data(), "ab");
    EXPECT_EQ(state.caret_utf16, 2);
    // The caret starts at the end of the text and is kept twice, in UTF-16 units and in UTF-8
    // bytes. For "ab" the two agree; with the emoji below they are 5 units and 7 bytes.
    EXPECT_EQ(state.caret_byte, 2);
    EXPECT_TRUE(state.caret_dirty);
    // The title is held as UTF-8, where the single unit 0x00EF takes two bytes.
    EXPECT_STREQ(state.title.data(), "T\xC3\xAFtle");
    EXPECT_TRUE(state.placeholder.empty());
    EXPECT_FALSE(state.panel_valid);
    EXPECT_EQ(state.panel_width, 793u);
    // The text is now longer than the dialog allows, so the write stops after two units and adds
    // the terminator.
    std::memcpy(state.current_text.data(), "xyz", 4);
    state.CopyTextToOrbisBuffer(false);
    EXPECT_EQ(Units(buffer), u"xy");
    state.CopyTextToOrbisBuffer(true);
    EXPECT_EQ(Units(buffer), u"ab");
    // The terminator went over the c at unit 2. The restore covers only the two units that
    // belonged to the dialog, so the c does not come back.
    EXPECT_EQ(buffer[2], 0);

    // No terminator within the length: exactly max units; an emoji counts two.
    char16_t full[6] = {u'1', u'2', 0xD83D, 0xDE00, u'5', u'6'};
    OrbisImeDialogParam full_param = Param(full, 5);
    ImeDialogState whole(&full_param, nullptr);
    EXPECT_EQ(whole.Utf16Length(), 5);
    EXPECT_EQ(whole.caret_byte, 7);
    // A moved-from state no longer holds the game's buffer.
    ImeDialogState moved = std::move(whole);
    // Were both to keep the pointer, the moved-from state could still write to the game's buffer.
    // With null it has nowhere to write.
    EXPECT_EQ(whole.input_text_buffer, nullptr);
    EXPECT_EQ(moved.input_text_buffer, full);
}

TEST(ImeDialogState, TitleWithoutTerminatorIsReadAtMost2048Units) {
    // 3000 units without a zero: a reader that looked for the terminator alone would run past the
    // end of the vector.
    std::vector<char16_t> title(3000, u'x');
    char16_t buffer[2]{};
    OrbisImeDialogParam param = Param(buffer, 1);
    param.title = title.data();
    ImeDialogState state(&param, nullptr);
    EXPECT_EQ(std::strlen(state.title.data()), 2048u);
}

TEST(ImeDialogState, UnmappedBufferRunsWithEmptyTextAndIsNeverWritten) {
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped and the second is given back, which leaves a known hole right behind
    // the first. A read or write that crossed the boundary would fault.
    void* area =
        mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* bytes = static_cast<char*>(area);
    ASSERT_EQ(munmap(bytes + page, page), 0);
    // The buffer's last units would lie in the protected page.
    auto* buffer = reinterpret_cast<char16_t*>(bytes + page - 8);
    buffer[0] = u'q';
    OrbisImeDialogParam param = Param(buffer, 8);
    ImeDialogState state(&param, nullptr);
    // The state drops the pointer, which turns both later copies into no-ops; the q still being
    // there at the end confirms it.
    EXPECT_EQ(state.input_text_buffer, nullptr);
    EXPECT_STREQ(state.current_text.data(), "");
    std::memcpy(state.current_text.data(), "new", 4);
    state.CopyTextToOrbisBuffer(false);
    state.CopyTextToOrbisBuffer(true);
    EXPECT_EQ(buffer[0], u'q');
    // Covers both pages although the second is already gone; munmap accepts a range with unmapped
    // parts.
    munmap(area, page);
}

TEST(ImeDialogState, LineEndingsAndLengthLimit) {
    char16_t buffer[11]{};
    OrbisImeDialogParam param = Param(buffer, 10);
    ImeDialogState state(&param, nullptr);
    std::strcpy(state.current_text.data(), "a\r\nb\rc");
    // The result tells whether the text changed. CR LF becomes a single line feed and a lone CR
    // also becomes one; a second run finds nothing left to do.
    EXPECT_TRUE(state.NormalizeLineEndings());
    EXPECT_STREQ(state.current_text.data(), "a\nb\nc");
    EXPECT_FALSE(state.NormalizeLineEndings());

    state.max_text_length = 5;
    std::strcpy(state.current_text.data(), "0123456789");
    EXPECT_TRUE(state.ClampToMaxLength());
    EXPECT_STREQ(state.current_text.data(), "01234");
    EXPECT_FALSE(state.ClampToMaxLength());
    // Four digits and an emoji are 4 + 2 = 6 units, one over the limit. The whole emoji goes,
    // leaving four units, because cutting at five would split its pair.
    std::strcpy(state.current_text.data(), "0123\xF0\x9F\x98\x80");
    EXPECT_TRUE(state.ClampToMaxLength());
    EXPECT_STREQ(state.current_text.data(), "0123");
    // Ten units are written first and five afterwards, so the second write must end the text
    // itself; otherwise the old 5 to 9 would still follow.
    std::strcpy(state.current_text.data(), "0123456789");
    state.max_text_length = 10;
    state.CopyTextToOrbisBuffer(false);
    state.max_text_length = 5;
    state.ClampToMaxLength();
    state.CopyTextToOrbisBuffer(false);
    EXPECT_EQ(Units(buffer), u"01234");
    EXPECT_EQ(buffer[5], 0);
}

// The filter is a plain function pointer without a context argument, so the filters record their
// calls in globals, and the test resets the count before using it.
int g_filter_calls = 0;
std::u16string g_filter_input;

// out_length goes in as the room in out, 2048 units, and comes back as the number written. The
// input is used by its length, not up to a terminator. The added CR gives the state a line ending
// to normalize.
std::int32_t UpperCaseFilter(char16_t* out, std::uint32_t* out_length, const char16_t* in,
                             std::uint32_t in_length) {
    ++g_filter_calls;
    g_filter_input.assign(in, in_length);
    EXPECT_EQ(*out_length, 2048u);
    for (std::uint32_t i = 0; i < in_length; ++i) {
        out[i] = in[i] >= u'a' && in[i] <= u'z' ? in[i] - 32 : in[i];
    }
    out[in_length] = u'\r';
    *out_length = in_length + 1;
    return 0;
}

// A nonzero result is a refusal; neither output is touched.
std::int32_t RefusingFilter(char16_t*, std::uint32_t*, const char16_t*, std::uint32_t) {
    ++g_filter_calls;
    return 1;
}

// Writes one unit but claims 0xFFFFFFFF, a length the caller must not believe.
std::int32_t ClaimingFilter(char16_t* out, std::uint32_t* out_length, const char16_t*,
                            std::uint32_t) {
    out[0] = u'z';
    *out_length = 0xFFFFFFFF;
    return 0;
}

TEST(ImeDialogState, TextFilterReplacesRefusesAndIsBounded) {
    char16_t buffer[5] = {u'a', u'b', 0};
    OrbisImeDialogParam param = Param(buffer, 3);
    param.filter = UpperCaseFilter;
    ImeDialogState state(&param, nullptr);
    g_filter_calls = 0;
    // With nothing pending the call succeeds without running the filter.
    EXPECT_TRUE(state.ApplyTextFilter());
    EXPECT_EQ(g_filter_calls, 0);
    // Tests set the flag by hand in place of an edit. The caret flag is cleared too, so that
    // finding it set afterwards shows the replacement did it.
    state.filter_pending = true;
    state.caret_dirty = false;
    EXPECT_TRUE(state.ApplyTextFilter());
    EXPECT_EQ(g_filter_calls, 1);
    EXPECT_EQ(g_filter_input, u"ab");
    // The filter's CR became a line feed; the text went to the game.
    EXPECT_STREQ(state.current_text.data(), "AB\n");
    EXPECT_TRUE(state.caret_dirty);
    EXPECT_EQ(Units(buffer), u"AB\n");
    EXPECT_FALSE(state.filter_pending);

    // Swaps the filter that the constructor took from the record, so the same state and its text
    // can be used again.
    state.text_filter = RefusingFilter;
    state.filter_pending = true;
    EXPECT_FALSE(state.ApplyTextFilter());
    // The refusal also clears the flag, so the filter is not asked again until something else sets
    // it, and the text stays as it was.
    EXPECT_FALSE(state.filter_pending);
    EXPECT_STREQ(state.current_text.data(), "AB\n");

    // A filter that claims more than its buffer holds gives at most the buffer, cut to the
    // dialog's length.
    state.text_filter = ClaimingFilter;
    state.filter_pending = true;
    EXPECT_TRUE(state.ApplyTextFilter());
    // The claimed length is brought down to the 2048 units of the buffer and then to the dialog's
    // 3; the text ends after the one unit written, and the caret follows it to 1.
    EXPECT_STREQ(state.current_text.data(), "z");
    EXPECT_EQ(state.caret_utf16, 1);
}

} // namespace

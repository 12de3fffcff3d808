// What the port's menus need of the running game: its memory, its language, its text records and
// a few of its interface functions, called natively. Everything answers as "no game" until the
// hook installer gives the executable's base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unaligned.h"

namespace Orvane::MenuText {

// Where the game keeps the bit numbers of its confirm and cancel buttons, for GameButton.
constexpr std::uint64_t ConfirmButton = 0x1C81B70;
constexpr std::uint64_t CancelButton = 0x1C81B74;
// FindRow's answer when there is no such row.
constexpr std::uint32_t NoRow = 0x8CDE0001;

// The game's text style block; its fields are filled by whoever draws with it.
struct TextStyle {
    alignas(16) std::uint8_t bytes[112];
};
static_assert(sizeof(TextStyle) == 112);

// The game's "gfcs" font at size 300, scale 1, line spacing 1.2, white at that opacity.
TextStyle FontStyle(float opacity);

// Whether [at, at + size) lies in the port's own memory that it handed to the game.
using OwnMemory = bool (*)(std::uint64_t at, std::uint64_t size);
// Where a field of one of the game's objects lies, when the guest may read it (or write it) or
// it lies in `own`; null otherwise.
void* FieldPlace(const void* object, std::uint64_t offset, std::uint64_t size, bool write,
                 OwnMemory own);
template <typename T>
std::optional<T> ReadField(const void* object, std::uint64_t offset, OwnMemory own = nullptr) {
    const void* place = FieldPlace(object, offset, sizeof(T), false, own);
    if (place == nullptr) {
        return std::nullopt;
    }
    return Common::Load<T>(place);
}
template <typename T>
bool WriteField(void* object, std::uint64_t offset, T value, OwnMemory own = nullptr) {
    void* place = FieldPlace(object, offset, sizeof(T), true, own);
    if (place != nullptr) {
        std::memcpy(place, &value, sizeof(T));
    }
    return place != nullptr;
}

// The field readers and writers of a unit that hands memory of its own (`own`) to the game.
template <OwnMemory own>
struct Fields {
    template <typename T>
    static std::optional<T> Get(const void* object, std::uint64_t offset) {
        return ReadField<T>(object, offset, own);
    }
    template <typename T>
    static bool Set(void* object, std::uint64_t offset, T value) {
        return WriteField<T>(object, offset, value, own);
    }
    static void* Pointer(const void* object, std::uint64_t offset) {
        return reinterpret_cast<void*>(Get<std::uint64_t>(object, offset).value_or(0));
    }
};

// Null forgets the game.
void SetGame(char* base);
// The running place of a game address (as linked at 0x400000), or null when no game is set or
// the address lies outside the game's image.
void* GamePointer(std::uint64_t address);
// The game function at `address` (as linked), or null.
template <typename Function>
Function* Game(std::uint64_t address) {
    return reinterpret_cast<Function*>(GamePointer(address));
}
// The pointer the game keeps in its global at `address`, or null.
void* GameGlobal(std::uint64_t address);

// The menu globals and functions of the game, as linked, that more than one of the port's menus
// uses.
namespace MenuGame {
constexpr std::uint64_t MenuHeap = 0x1CDF970;
constexpr std::uint64_t CurrentMenu = 0x1EEE210;
constexpr std::uint64_t InputObject = 0x1EEE178;
constexpr std::uint64_t Screen = 0x1EEEB70;
constexpr std::uint64_t CreateElement = 0x1394DF0;
constexpr std::uint64_t SetParameter = 0x13DB4A0;
constexpr std::uint64_t SetParameterValue = 0x13DB1A0;
constexpr std::uint64_t LinkRequest = 0x13E10F0;
constexpr std::uint64_t LayOut = 0x13DF9D0;
constexpr std::uint64_t FindChild = 0x13967A0;
constexpr std::uint64_t SetTextId = 0x1390FB0;
// The name of an element's text parameter.
constexpr std::uint64_t TextName = 0x18F7194;
} // namespace MenuGame

// A load request of the game's: 24 bytes from its menu heap holding a count of holders, the
// function to run when the load is done and that function's object.
struct LoadRequest {
    void* heap = nullptr;
    void* block = nullptr;
};
// A request held once, with no function yet; block null when the heap gave none the guest may
// write.
LoadRequest TakeLoadRequest();
// Gives a block back to the game's menu heap.
void GiveBack(void* heap, void* block);
// Hands the request the function at `loaded` (as linked) and its object, and lets go of it; when
// the game let go of it already, runs the function here and gives the request back.
void FinishLoad(const LoadRequest& request, std::uint64_t loaded, void* object);

// Whether the game swaps its confirm and back buttons; false without a game.
bool GameFlag();
// The pad bit of the button whose bit number the game keeps at `address`; 0 for none.
std::uint32_t GameButton(std::uint64_t address);

// The console language id of the game's current language; -1 without a game and for English.
int GameLanguage();
// The English text in the game's language.
std::string Text(std::string_view english);
// A game text record holding `utf8`, shaped after `template_record`; empty when the template
// cannot be read. Texts over 65,535 bytes are cut at a character boundary.
std::vector<std::uint8_t> MakeText(const void* template_record, std::string_view utf8);

void PlayCue(std::uint32_t cue);
void OpenDialog(const char* text_id, int kind, int value);
// Negative while the game's message dialog is open (and without a game), else the answer.
int DialogResult();
// Plays an item of one of a row element's animation tracks and keeps it as the track's current
// item; nothing when the element, track or item is not there. The element's track list is a
// begin/end pair at +0x18 of 48-byte tracks: current item i32, track id u32, a cleared word and
// a begin/end pair of i32 item ids.
void PlayRowAnimation(void* element, std::uint32_t track, std::uint32_t item);
// Whether that item of one of the element's tracks still plays: the track's current item is it
// and the game's frames left on the track (i32 at +8) are above 0. False when the holder (whose
// +0x10 names the element), the track or the item is not there.
bool TrackPlaying(const void* holder, std::uint32_t track, std::uint32_t item);
// The index of the layout's element with this id (a layout lists its element count at +0xC8 and
// its elements, whose id is the u32 at +0x14, at +0xF0), or NoRow.
std::uint32_t FindElement(const void* layout, std::uint32_t id);
// The index of the menu's page row with this id, or NoRow.
std::uint32_t FindRow(const void* menu, std::uint32_t id);

// One game menu whose rows the port drives.
struct RowList {
    struct Row {
        std::uint32_t selected = 0;
        std::uint32_t game_index = 0;
        bool reverse = false;
        // The game's value of each item.
        std::vector<std::uint32_t> values;
    };

    // Moves the row to the item through the game and keeps it as selected.
    void Select(std::size_t row, std::size_t item);
    // Whether the game shows the item on that row with its move towards the row's direction.
    bool Shows(std::size_t row, std::size_t item) const;

    void* menu = nullptr;
    std::vector<Row> rows;
};

// The game's text for the id laid out into `buffer`, or null when the game has none.
const char* FormatText(TextStyle* style, const char* text_id, char* buffer, int size);
// Width and height of a laid-out text.
std::pair<float, float> MeasureText(TextStyle* style, const char* text);
void DrawText(TextStyle* style, const char* text, float x, float y, float scale);

} // namespace Orvane::MenuText

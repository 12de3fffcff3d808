/*
 * Gives the menus access to the running game: its language, text records, dialogs, sound cues, row
 * animations and text drawing. SetGame stores where the game's image lies; addresses in the image
 * are resolved against it, and until then functions that need the game do nothing or return a
 * fallback. Objects in guest memory are read field by field as optional values, with bounds tested
 * before an offset is used. For drawing, FontStyle makes a style that FormatText, MeasureText and
 * DrawText hand to the game's own functions.
 */
#include "graphics/orvane/menus/menu_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include <emmintrin.h>

#include "common/logging/log.h"
#include "core/language/language.h"
#include "core/memory.h"
#include "graphics/orvane/hooks.h"

namespace Orvane::MenuText {

namespace {

constexpr std::uint64_t LanguageCode = 0x1CDF800;
constexpr std::uint64_t DialogObject = 0x1EED678;
constexpr std::uint64_t CueFunction = 0x14E0EA0;
constexpr std::uint64_t DialogFunction = 0x11E09B0;
constexpr std::uint64_t SelectFunction = 0x13E0E20;
constexpr std::uint64_t FormatFunction = 0x150BF70;
constexpr std::uint64_t MeasureFunction = 0x150CE90;
constexpr std::uint64_t DrawFunction = 0x150C110;
constexpr std::uint64_t TakeBlock = 0x17F56F0;
constexpr std::uint64_t FreeBlock = 0x17F56B0;
// The distance between track entries; the number of tracks is the byte length of their array
// divided by this.
constexpr std::uint64_t TrackBytes = 48;
// A row element has a handful of tracks with a handful of items each.
constexpr std::uint64_t MaxTracks = 256;

// A page's rows are a few dozen; a larger count is not a page.
constexpr std::uint32_t MaxRows = 4096;
// A game text record counts its bytes in a u16.
constexpr std::size_t MaxTextBytes = 0xFFFF;
// The text of a record starts at this byte, right after the head.
constexpr std::size_t RecordHead = 28;
constexpr std::size_t TrailerBytes = 8;
constexpr std::size_t RowStateBytes = 72;

// Three characters hold a two-letter code and its closing zero, which lets it be compared as a
// string.
struct GameCode {
    char code[3];
    int id;
};
// The ids have gaps, so they are stored rather than taken from the position. A code missing here
// makes GameLanguage return -1, and Text then keeps the English.
constexpr std::array<GameCode, 15> Languages{{{"JP", 0},
                                              {"FR", 2},
                                              {"ES", 3},
                                              {"DE", 4},
                                              {"IT", 5},
                                              {"NL", 6},
                                              {"PT", 7},
                                              {"RU", 8},
                                              {"KR", 9},
                                              {"CT", 10},
                                              {"CS", 11},
                                              {"PL", 16},
                                              {"BP", 17},
                                              {"MX", 20},
                                              {"CA", 22}}};

// Stored with release and loaded with acquire, so a thread that sees the base also sees what was
// written before SetGame. Null means there is no game.
std::atomic<char*> g_base{nullptr};

// The running place of [address, address + size) when all of it lies in the game's image.
void* ImagePlace(std::uint64_t address, std::uint64_t size) {
    char* base = g_base.load(std::memory_order_acquire);
    return base == nullptr ? nullptr
                           : reinterpret_cast<void*>(Hooks::InImage(
                                 reinterpret_cast<std::uint64_t>(base), address, size));
}

// A value the game keeps in its image.
template <typename T>
std::optional<T> ReadGame(std::uint64_t address) {
    return ReadField<T>(ImagePlace(address, sizeof(T)), 0);
}

// A value in one of the game's own objects, wherever in guest memory it lies.
template <typename T>
std::optional<T> ReadObject(const void* object, std::uint64_t offset) {
    return ReadField<T>(object, offset);
}

// A read that fails and a stored zero both come back as null, so callers test for one case only.
const void* ReadPointer(const void* object, std::uint64_t offset) {
    const auto value = ReadObject<std::uint64_t>(object, offset);
    return value ? reinterpret_cast<const void*>(*value) : nullptr;
}

// A game function as a callable pointer; null without a game.
template <typename Function>
Function* GameFunction(std::uint64_t address) {
    // Only the function's first byte is tested to lie in the image, as its length is not known
    // here.
    return reinterpret_cast<Function*>(ImagePlace(address, 1));
}

// True for ASCII and for the first byte of a longer UTF-8 character. In the two bytes C3 A9, only
// C3 counts, so they make one character.
bool IsLead(std::uint8_t byte) {
    return (byte & 0xC0) != 0x80;
}

std::size_t CountPlain(const std::uint8_t* bytes, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        count += IsLead(bytes[i]) ? 1 : 0;
    }
    return count;
}

// Characters are the bytes that are not continuation bytes (0x80 to 0xBF, as signed bytes -128
// to -65), 32 at a time.
std::size_t CountCharacters(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    if (size < 32) {
        return CountPlain(bytes, size);
    }
    // As signed bytes, continuation bytes end at 0xBF = -65. A greater-than test therefore catches
    // 0xC0 and up, from -64, as well as ASCII, from 0.
    const __m128i last_continuation = _mm_set1_epi8(-65);
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
        // One bit per byte: the first 16 bytes fill the low half of the mask and the next 16 the
        // high half, so one popcount counts all 32.
        const auto leads =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(low, last_continuation))) |
            (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(high, last_continuation)))
             << 16);
        count += static_cast<std::size_t>(std::popcount(leads));
    }
    // Counts the last bytes, fewer than 32, one at a time, so no load reaches past the end of the
    // text.
    return count + CountPlain(bytes + i, size - i);
}

// The longest start of the text that fits a record and ends on a character boundary.
std::string_view Fitting(std::string_view text) {
    if (text.size() <= MaxTextBytes) {
        return text;
    }
    std::size_t end = MaxTextBytes;
    // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
    // character, so the end moves back to where that character starts. A three-byte character at
    // 65534 to 65536 is dropped whole, leaving 65534 bytes.
    while (end > 0 && !IsLead(static_cast<std::uint8_t>(text[end]))) {
        --end;
    }
    return text.substr(0, end);
}

// Keeps the low 16 bits. The lengths passed in fit because Fitting has already limited the text.
// The copy works at any alignment.
void PutU16(std::vector<std::uint8_t>& record, std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(record.data() + at, &v, sizeof(v));
}

// The 28-byte head plus the text, rounded up to a multiple of four with at least one zero byte
// after the text. 3 bytes give 32 with one zero, 4 give 36 with four, 5 give 36 with three.
std::uint64_t RecordBody(std::uint64_t bytes) {
    return (bytes & ~std::uint64_t{3}) + 32;
}

} // namespace

TextStyle FontStyle(float opacity) {
    TextStyle style{};
    // Writes as many bytes as the value's type has, so the type of each literal matters: 1.0f
    // fills four bytes, while 1.0 would run into the next field.
    const auto put = [&style](std::size_t at, auto value) {
        std::memcpy(style.bytes + at, &value, sizeof(value));
    };
    std::memcpy(style.bytes, "gfcs", 4);
    put(8, std::uint32_t{4});
    put(12, 300.0f);
    put(16, 1.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        put(64 + 4 * i, 1.0f);
    }
    put(76, opacity);
    put(80, 1.0f);
    put(84, 1.2f);
    put(100, 1.0f);
    put(104, std::uint32_t{2});
    return style;
}

void SetGame(char* base) {
    g_base.store(base, std::memory_order_release);
}

void* GamePointer(std::uint64_t address) {
    return ImagePlace(address, 1);
}

// Reads the pointer stored at an image address, where GamePointer gives the address itself. Null
// when it cannot be read.
void* GameGlobal(std::uint64_t address) {
    return reinterpret_cast<void*>(ReadField<std::uint64_t>(GamePointer(address), 0).value_or(0));
}

// Takes a small block from the game's heap to track one load: a count at byte 0, a function at 8
// and its object at 16. On failure the request comes back with a null block, which callers must
// test before they use it.
LoadRequest TakeLoadRequest() {
    LoadRequest request{GameGlobal(MenuGame::MenuHeap), nullptr};
    auto* take = Game<std::int32_t(void*, void**, std::uint64_t, std::uint64_t)>(TakeBlock);
    void* block = nullptr;
    // The function that frees blocks is looked up before one is taken, so a block is not taken
    // when there is no way to return it.
    if (take == nullptr || Game<void(void*, void*)>(FreeBlock) == nullptr ||
        take(request.heap, &block, 32, 24) != 0 || block == nullptr ||
        reinterpret_cast<std::uint64_t>(block) % 8 != 0 || !Core::GuestCanWrite(block, 24)) {
        return request;
    }
    // The count starts at 1 for the caller's own hold, which FinishLoad gives up.
    WriteField<std::uint32_t>(block, 0, 1);
    WriteField<std::uint64_t>(block, 8, 0);
    WriteField<std::uint64_t>(block, 16, 0);
    request.block = block;
    return request;
}

void GiveBack(void* heap, void* block) {
    if (auto* free = Game<void(void*, void*)>(FreeBlock)) {
        free(heap, block);
    }
}

// Ends the caller's part of a load. The block must not be null. The function and object are
// written before the count drops, because whoever drops it last reads them.
void FinishLoad(const LoadRequest& request, std::uint64_t loaded, void* object) {
    WriteField<std::uint64_t>(request.block, 8,
                              reinterpret_cast<std::uint64_t>(Game<void>(loaded)));
    WriteField<std::uint64_t>(request.block, 16, reinterpret_cast<std::uint64_t>(object));
    // The game holds the request while it loads; the last one to let go runs the function.
    auto* count = static_cast<std::uint32_t*>(request.block);
    // fetch_sub returns the count from before. 1 means no one else holds the request, so the
    // function runs here and the block is returned; 2 means another holder is left to do that.
    if (std::atomic_ref<std::uint32_t>(*count).fetch_sub(1) == 1) {
        if (auto* run = Game<void(void*)>(loaded)) {
            run(object);
        }
        GiveBack(request.heap, request.block);
    }
}

bool GameFlag() {
    return ReadGame<std::int32_t>(ConfirmButton) == 1;
}

// The game stores a bit number, which becomes a mask: 5 gives 32. A number of 27 or more, or a
// failed read, gives 0, which matches no button.
std::uint32_t GameButton(std::uint64_t address) {
    const auto bit = ReadGame<std::uint32_t>(address);
    if (!bit || *bit >= 27) {
        return 0;
    }
    return std::uint32_t{1} << *bit;
}

// The image holds a pointer to the code, not the code itself, so the string is checked as guest
// memory before it is compared. "FR" gives 2; an unknown or unreadable code gives -1.
int GameLanguage() {
    const auto code = ReadGame<std::uint64_t>(LanguageCode);
    if (!code || *code == 0) {
        return -1;
    }
    const auto* text = reinterpret_cast<const char*>(*code);
    const auto length = Core::GuestStringLength(text, 3);
    if (!length) {
        return -1;
    }
    const std::string_view name(text, *length);
    for (const GameCode& language : Languages) {
        if (name == language.code) {
            return language.id;
        }
    }
    return -1;
}

std::string Text(std::string_view english) {
    const int id = GameLanguage();
    if (id < 0) {
        return std::string(english);
    }
    return Orvane::Language::Lookup(id, english);
}

// Builds a record in the game's format: character count at byte 0, byte count at 2, trailer flag
// at 4, text from 28, then padding and perhaps a trailer. The rest of the head is copied from the
// template, so the new text keeps its properties. An unreadable template gives an empty vector.
std::vector<std::uint8_t> MakeText(const void* template_record, std::string_view utf8) {
    if (template_record == nullptr || !Core::GuestCanRead(template_record, RecordHead)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the text record's template cannot be read");
        return {};
    }
    const auto* source = static_cast<const std::uint8_t*>(template_record);
    std::uint16_t template_bytes;
    std::int16_t template_flag;
    std::memcpy(&template_bytes, source + 2, sizeof(template_bytes));
    std::memcpy(&template_flag, source + 4, sizeof(template_flag));
    const bool trailer = template_flag > 0;
    // The template's trailer lies after its own text, so its place follows from its own byte
    // count, not the new one.
    const std::uint8_t* template_trailer = source + RecordBody(template_bytes);
    if (trailer && !Core::GuestCanRead(template_trailer, TrailerBytes)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the text record's template cannot be read");
        return {};
    }

    const std::string_view text = Fitting(utf8);
    const std::size_t characters = CountCharacters(text);
    const std::size_t body = RecordBody(text.size());
    // Starts as zeros, which supplies the end of the string and the padding. Five ASCII bytes make
    // a body of 36, or 44 bytes in all with a trailer.
    std::vector<std::uint8_t> record(body + (trailer ? TrailerBytes : 0), 0);
    std::memcpy(record.data(), source, RecordHead);
    PutU16(record, 0, characters);
    PutU16(record, 2, text.size());
    PutU16(record, 4, trailer ? 1 : 0);
    std::memcpy(record.data() + RecordHead, text.data(), text.size());
    if (trailer) {
        std::memcpy(record.data() + body, template_trailer, TrailerBytes);
        // The first two numbers of the trailer are set to 0 and the new character count; its other
        // four bytes stay as the template has them.
        PutU16(record, body, 0);
        PutU16(record, body + 2, characters);
    }
    return record;
}

void PlayCue(std::uint32_t cue) {
    if (auto* play = GameFunction<void(std::uint32_t, std::uint32_t, float)>(CueFunction)) {
        play(cue, 0, 1.0f);
    }
}

void OpenDialog(const char* text_id, int kind, int value) {
    if (auto* open = GameFunction<void(const char*, int, int)>(DialogFunction)) {
        open(text_id, kind, value);
    }
}

// Returns -1 when there is no game or the object cannot be read.
int DialogResult() {
    const auto object = ReadGame<std::uint64_t>(DialogObject);
    if (!object) {
        return -1;
    }
    return ReadObject<std::int32_t>(reinterpret_cast<const void*>(*object), 16).value_or(-1);
}

// Walks from the element to a track and from the track to an item, checking each range, then has
// the game play that item. If any step cannot be read or an index is too large, nothing is played
// or written.
void PlayRowAnimation(void* element, std::uint32_t track, std::uint32_t item) {
    const auto begin = ReadObject<std::uint64_t>(element, 0x18);
    const auto end = ReadObject<std::uint64_t>(element, 0x20);
    // The order of the two ends is tested before they are subtracted, since the unsigned
    // difference would wrap. 96 bytes make two tracks, so track 2 is refused.
    if (!begin || !end || *end < *begin || track >= MaxTracks ||
        track >= (*end - *begin) / TrackBytes) {
        return;
    }
    auto* entry = reinterpret_cast<std::uint8_t*>(*begin + std::uint64_t{track} * TrackBytes);
    const auto id = ReadObject<std::uint32_t>(entry, 4);
    const auto items = ReadObject<std::uint64_t>(entry, 16);
    const auto items_end = ReadObject<std::uint64_t>(entry, 24);
    if (!id || !items || !items_end || *items_end < *items ||
        item >= (*items_end - *items) / sizeof(std::int32_t) ||
        !Core::GuestCanWrite(entry, sizeof(std::int32_t))) {
        return;
    }
    const auto item_id = ReadObject<std::int32_t>(reinterpret_cast<const void*>(*items),
                                                  std::uint64_t{item} * sizeof(std::int32_t));
    const void* widget = ReadPointer(element, 0);
    if (!item_id) {
        return;
    }
    using Function = void(const void*, std::uint32_t, std::int32_t, std::uint64_t, float);
    if (auto* play = GameFunction<Function>(SelectFunction)) {
        play(widget, *id, *item_id, std::uint64_t{track} * TrackBytes, 1.0f / 30.0f);
    }
    // Records the item's index at the start of the track's entry, where TrackPlaying looks for it.
    const auto current = static_cast<std::int32_t>(item);
    std::memcpy(entry, &current, sizeof(current));
}

void* FieldPlace(const void* object, std::uint64_t offset, std::uint64_t size, bool write,
                 OwnMemory own) {
    const auto at = reinterpret_cast<std::uint64_t>(object);
    // The first test keeps offset plus size from wrapping, which the subtraction in the second
    // test depends on.
    if (object == nullptr || offset > ~std::uint64_t{0} - size ||
        at > ~std::uint64_t{0} - offset - size) {
        return nullptr;
    }
    auto* place = reinterpret_cast<void*>(at + offset);
    // Memory that the caller claims through `own` is accepted without asking about guest access.
    if (own != nullptr && own(at + offset, size)) {
        return place;
    }
    const bool allowed = write ? Core::GuestCanWrite(place, size) : Core::GuestCanRead(place, size);
    return allowed ? place : nullptr;
}

bool TrackPlaying(const void* holder, std::uint32_t track, std::uint32_t item) {
    const void* element = ReadPointer(holder, 0x10);
    const auto begin = ReadObject<std::uint64_t>(element, 0x18);
    const auto end = ReadObject<std::uint64_t>(element, 0x20);
    if (!begin || !end || *end < *begin || track >= MaxTracks ||
        track >= (*end - *begin) / TrackBytes) {
        return false;
    }
    const auto* entry = reinterpret_cast<const void*>(*begin + std::uint64_t{track} * TrackBytes);
    const auto items = ReadObject<std::uint64_t>(entry, 16);
    const auto items_end = ReadObject<std::uint64_t>(entry, 24);
    if (!items || !items_end || *items_end < *items ||
        item >= (*items_end - *items) / sizeof(std::int32_t)) {
        return false;
    }
    // A failed read gives an empty optional, which equals no item, so unreadable memory counts as
    // not playing.
    return ReadObject<std::int32_t>(entry, 0) == static_cast<std::int32_t>(item) &&
           ReadObject<std::int32_t>(entry, 8).value_or(0) > 0;
}

std::uint32_t FindRow(const void* menu, std::uint32_t id) {
    return FindElement(ReadPointer(menu, 0xA0), id);
}

// Returns the row's position in the page, not its id, or NoRow. Rows that cannot be read are
// passed over, and the first match wins.
std::uint32_t FindElement(const void* page, std::uint32_t id) {
    const auto count = ReadObject<std::uint32_t>(page, 0xC8);
    const void* rows = ReadPointer(page, 0xF0);
    if (!count || rows == nullptr) {
        return NoRow;
    }
    const std::uint32_t bounded = std::min(*count, MaxRows);
    for (std::uint32_t i = 0; i < bounded; ++i) {
        const void* row = ReadPointer(rows, std::uint64_t{i} * 8);
        if (ReadObject<std::uint32_t>(row, 0x14) == id) {
            return i;
        }
    }
    return NoRow;
}

// Plays the item forward and remembers it. `reverse` is cleared because Shows uses it to decide
// which sign of the offset to expect.
void RowList::Select(std::size_t row, std::size_t item) {
    if (menu == nullptr || row >= rows.size() || item >= rows[row].values.size()) {
        return;
    }
    Row& chosen = rows[row];
    using Function = void(void*, std::uint32_t, std::uint32_t, float, float);
    if (auto* select = GameFunction<Function>(SelectFunction)) {
        select(menu, chosen.game_index, chosen.values[item], 1.0f / 30.0f, 0.0f);
    }
    chosen.reverse = false;
    chosen.selected = static_cast<std::uint32_t>(item);
}

// Asks the game's own row state whether this item is the current one, instead of trusting what
// Select recorded. Any field that cannot be read makes the answer false.
bool RowList::Shows(std::size_t row, std::size_t item) const {
    if (menu == nullptr || row >= rows.size() || item >= rows[row].values.size()) {
        return false;
    }
    const Row& shown = rows[row];
    const std::uint32_t value = shown.values[item];
    const auto states = ReadObject<std::uint32_t>(ReadPointer(menu, 0xA0), 0xE0);
    if (!states || shown.game_index >= *states) {
        return false;
    }
    const std::uint64_t state_offset = std::uint64_t{shown.game_index} * RowStateBytes;
    const void* state_array = ReadPointer(menu, 0x138);
    const auto items =
        ReadObject<std::uint32_t>(ReadPointer(state_array, state_offset + 0x08), 0x1C);
    const auto current = ReadObject<std::uint32_t>(state_array, state_offset + 0x2C);
    const auto offset = ReadObject<float>(state_array, state_offset + 0x10);
    if (!items || value >= *items || current != value || !offset) {
        return false;
    }
    // Zero counts as not showing in either direction.
    return shown.reverse ? *offset < 0.0f : *offset > 0.0f;
}

const char* FormatText(TextStyle* style, const char* text_id, char* buffer, int size) {
    auto* format = GameFunction<const char*(TextStyle*, const char*, char*, int)>(FormatFunction);
    if (format == nullptr) {
        return nullptr;
    }
    const char* text = format(style, text_id, buffer, size);
    // When the game hands back the caller's buffer itself, that is treated as no text, so callers
    // have only null to test.
    return text == buffer ? nullptr : text;
}

// Both sizes are 0 when there is no game to measure with.
std::pair<float, float> MeasureText(TextStyle* style, const char* text) {
    float width = 0.0f;
    float height = 0.0f;
    if (auto* measure =
            GameFunction<void(float*, float*, TextStyle*, const char*)>(MeasureFunction)) {
        measure(&width, &height, style, text);
    }
    return {width, height};
}

void DrawText(TextStyle* style, const char* text, float x, float y, float scale) {
    // Scale goes on the diagonal and the position in elements 12 and 13, so the position itself is
    // not scaled.
    alignas(16) float matrix[16] = {};
    matrix[0] = scale;
    matrix[5] = scale;
    matrix[10] = 1.0f;
    matrix[12] = x;
    matrix[13] = y;
    using Function = void(const void*, const void*, const float*, TextStyle*, const char*);
    if (auto* draw = GameFunction<Function>(DrawFunction)) {
        draw(nullptr, nullptr, matrix, style, text);
    }
}

} // namespace Orvane::MenuText

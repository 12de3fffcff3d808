/*
 * Implements the FreeType back end of the font library: it opens faces, sizes them, measures
 * glyphs and lines, and draws coverage into a caller's surface. LibrarySelection and
 * RendererSelection publish the entry points as tables of function pointers. OpenFont links each
 * new record into a list, and later calls find it there by face index while holding the slot's
 * counter as a lock. A face has to be sized before its metrics are read or its glyphs loaded,
 * because FreeType keeps the size and the current glyph on the face itself. FreeType's memory and
 * the records come from the guest's allocator, while the font bytes that must outlive a face are
 * kept in a cache keyed by record.
 */
#include "core/libraries/font/fontft_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include <freetype/ftmodapi.h>
#include <freetype/tttables.h>

#include "core/file_sys/fs.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font_sets.h"
#include "core/libraries/kernel/time.h"
#include "core/memory.h"

namespace Libraries::Font::Internal {

namespace {

// The top bit of a lock word marks it as held and the lower 31 bits are payload. A release writes
// the payload back without the bit, so a held 0x80000003 becomes 3.
constexpr u32 LockBit = 0x80000000u;

// The words live as plain integers in structures shared with the guest, so atomicity is added at
// the point of access. Each word has to be aligned for a u32.
std::atomic_ref<u32> Word(u32* at) {
    return std::atomic_ref<u32>{*at};
}

// The cast only satisfies atomic_ref, as nothing is written. Acquire ordering keeps later reads of
// the handle from moving ahead of the magic check.
u16 ReadMagic(const OrbisFontHandle* handle) {
    return std::atomic_ref<u16>{const_cast<u16&>(handle->magic)}.load(std::memory_order_acquire);
}

// Tests the magic before touching the lock word, then hands the same test to the spin, so that a
// handle closed while a caller waits can be noticed. False means the caller holds nothing and must
// not release.
bool AcquireWordWhileOpen(OrbisFontHandle* handle, u32* lock_word, u32* out_word) {
    if (handle == nullptr || out_word == nullptr || ReadMagic(handle) != MagicHandle) {
        return false;
    }
    return SpinLockWordWhileOpen(
        lock_word, out_word,
        [](void* record) {
            return ReadMagic(static_cast<OrbisFontHandle*>(record)) == MagicHandle;
        },
        handle);
}

// What the back end keeps per open font: the bytes FreeType reads from.
struct CachedFace {
    // Points into guest memory for a font opened from memory, and into the vector held by `owned`
    // otherwise. It stays null for a file that FreeType opened by path.
    const u8* bytes = nullptr;
    u64 length = 0;
    // Start of the chosen face inside a font collection. Zero means the start of the data, and is
    // also what fonts not opened from guest memory get.
    u64 ttc_offset = 0;
    // FreeType does not copy the buffer of a memory face, so this reference has to live at least
    // as long as the face.
    std::shared_ptr<const std::vector<u8>> owned;
};

// Guards the face cache alone. FreeType calls use a different mutex, and here the two are taken
// one after the other, not nested.
std::mutex& FaceCacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// The key is the record's address. An entry has to be erased before the record is freed, because
// the allocator may hand out the same address again.
std::unordered_map<const FtFontRecord*, CachedFace>& FaceCache() {
    static std::unordered_map<const FtFontRecord*, CachedFace> cache;
    return cache;
}

FtLibraryContext* ContextOf(const OrbisFontLibrary* library) {
    return library == nullptr ? nullptr : static_cast<FtLibraryContext*>(library->backend_context);
}

// The record stores the address of the context's `library` member, not the library itself.
// Subtracting that member's offset therefore gives the start of the context, and moving the member
// stays harmless as long as offsetof is used.
FtLibraryContext* ContextOfRecord(const FtFontRecord* record) {
    if (record->ft_library == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<FtLibraryContext*>(static_cast<u8*>(record->ft_library) -
                                               offsetof(FtLibraryContext, library));
}

// FreeType asks with a long, but the guest allocator takes 32 bits. A size of zero or less, or one
// above 0xFFFFFFFF, returns null, which FreeType handles as running out of memory, instead of
// being cut to a smaller block.
void* FtAlloc(FT_Memory memory, long size) {
    const auto* context = static_cast<const FtLibraryContext*>(memory->user);
    if (size <= 0 || static_cast<u64>(size) > std::numeric_limits<u32>::max()) {
        return nullptr;
    }
    return CallMemoryAlloc(context->iface->alloc, context->mspace, static_cast<u32>(size));
}

// The context comes from the `user` field that CreateFtLibrary sets. A null block is dropped here,
// so the guest's function does not see one.
void FtFree(FT_Memory memory, void* block) {
    const auto* context = static_cast<const FtLibraryContext*>(memory->user);
    if (block != nullptr) {
        CallMemoryFree(context->iface->free, context->mspace, block);
    }
}

// Uses the guest's own realloc when there is one that can be called, and otherwise builds the same
// effect from allocate, copy and free.
void* FtRealloc(FT_Memory memory, long current, long size, void* block) {
    const auto* context = static_cast<const FtLibraryContext*>(memory->user);
    if (context->iface->realloc != nullptr && CanCall(context->iface->realloc)) {
        if (size < 0 || static_cast<u64>(size) > std::numeric_limits<u32>::max()) {
            return nullptr;
        }
        return context->iface->realloc(context->mspace, block, static_cast<u32>(size));
    }
    // Without a guest realloc, shrinking to nothing is a plain free, and null is the expected
    // result.
    if (size <= 0) {
        FtFree(memory, block);
        return nullptr;
    }
    // The new block is obtained before the old one is given up, so a failed allocation leaves the
    // old block valid and still owned by FreeType.
    void* fresh = FtAlloc(memory, size);
    if (fresh == nullptr) {
        return nullptr;
    }
    // Copies the smaller of the two sizes: growing from 100 to 300 bytes copies 100, and shrinking
    // from 300 to 100 also copies 100.
    if (block != nullptr && current > 0) {
        std::memcpy(fresh, block, static_cast<std::size_t>(std::min(current, size)));
    }
    FtFree(memory, block);
    return fresh;
}

// A regular file no bigger than fonts are: FreeType reads it on its own.
bool RegularFile(const std::filesystem::path& path) {
    // The overloads taking an error code are used so that a missing or unreadable path gives false
    // and does not throw.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    // On failure file_size returns the largest value of its type and sets the error, so both
    // halves of the next test refuse the file.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size <= MaxFontFileBytes;
}

} // namespace

// Multiplies by a 16.16 factor and rounds by adding half before a division that truncates. The
// sign of the half follows `a`: 3 times 0x8000 is 1.5 and gives 2, and -3 gives -2. The result is
// narrowed to 32 bits before it is widened again.
std::int64_t FixedMulRound(std::int64_t a, std::int64_t b) {
    const std::int64_t product = a * b + (a >= 0 ? 0x8000 : -0x8000);
    return static_cast<std::int32_t>(product / 0x10000);
}

// Differs from FixedMulRound only in taking the sign of the half from `b`. For a = 3 and b =
// -0x8000 this gives -2, where the other gives -1, so the two cannot be swapped when signs are
// mixed.
std::int64_t FixedMulRoundB(std::int64_t a, std::int64_t b) {
    const std::int64_t product = a * b + (b >= 0 ? 0x8000 : -0x8000);
    return static_cast<std::int32_t>(product / 0x10000);
}

// Drops the fraction towards zero, so 3 times 0x8000 gives 1 and -3 times 0x8000 gives -1.
std::int64_t FixedMulTrunc(std::int64_t a, std::int64_t b) {
    return a * b / 0x10000;
}

// Takes a length in 64ths of a pixel and a 16.16 factor. For example 640 (10 pixels) times 0x18000
// (1.5) is 960, which is returned as 15.0.
float FixedMulTruncToPixels(std::int64_t a26_6, std::int64_t b) {
    return static_cast<float>(FixedMulTrunc(a26_6, b)) * (1.0f / 64.0f);
}

// Division is used because a right shift would round down: -0x18000 gives -1 here, where a shift
// would give -2.
std::int64_t Fixed16ToInt(std::int64_t a) {
    return a / 0x10000;
}

// Anything that does not fit, including NaN, infinities and large positive values, becomes
// 0x80000000, the smallest s32, as x86 float conversions do. Other values are truncated towards
// zero.
s32 FloatToIntSaturated(float x) {
    if (!std::isfinite(x) || x > 2147483648.0f || x < -2147483648.0f) {
        return static_cast<s32>(0x80000000u);
    }
    // Exactly 2^31 passes the first test, which uses a strict comparison, yet is one more than an
    // s32 can hold, and casting it would be undefined.
    if (x >= 2147483648.0f) {
        return static_cast<s32>(0x80000000u);
    }
    return static_cast<s32>(x);
}

OrbisFontHandle* HandleFromPointer(const void* handle) {
    return static_cast<OrbisFontHandle*>(const_cast<void*>(handle));
}

// Asks for write access because the lock words inside the handle are going to be written. The
// magic is not looked at, so the caller still has to test it.
OrbisFontHandle* CheckedHandle(const void* handle) {
    OrbisFontHandle* record = HandleFromPointer(handle);
    return record != nullptr && GuestMayWrite(record, sizeof(*record)) ? record : nullptr;
}

// On success the word read from the lock is returned through `out_word` and has to be passed
// unchanged to ReleaseHandleLock. On false nothing is held.
bool AcquireHandleLock(OrbisFontHandle* handle, u32* out_word) {
    return handle != nullptr && AcquireWordWhileOpen(handle, &handle->lock, out_word);
}

// When both locks are needed, the handle lock is taken first and this one second, as
// ComputeCharGlyphMetrics does. Keeping to one order prevents two threads from waiting on each
// other.
bool AcquireRenderLock(OrbisFontHandle* handle, u32* out_word) {
    return handle != nullptr && AcquireWordWhileOpen(handle, &handle->render_lock, out_word);
}

// This is a plain store of the saved payload and not an exchange, so only the holder may call it,
// and with the word it was given. Release ordering makes the holder's writes visible to the next
// one in.
void ReleaseHandleLock(OrbisFontHandle* handle, u32 word) {
    if (handle != nullptr) {
        Word(&handle->lock).store(word & ~LockBit, std::memory_order_release);
    }
}

void ReleaseRenderLock(OrbisFontHandle* handle, u32 word) {
    if (handle != nullptr) {
        Word(&handle->render_lock).store(word & ~LockBit, std::memory_order_release);
    }
}

// Points become pixels by dpi / 72: 12 points at 144 dpi are 24 pixels. A resolution of 0 leaves
// the value as it is. Either output may be null, but not both.
s32 GetScalePixels(const OrbisFontStyle* state, float* out_w, float* out_h) {
    if (state == nullptr || (out_w == nullptr && out_h == nullptr)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // A scale unit of 0 means pixels and any other value means points; SetScalePixels and
    // SetScalePoints store 0 and 1.
    const bool points = state->scale_unit != 0;
    if (out_w != nullptr) {
        *out_w =
            points && state->dpi_x != 0 ? state->scale_w * (state->dpi_x / 72.0f) : state->scale_w;
    }
    if (out_h != nullptr) {
        *out_h =
            points && state->dpi_y != 0 ? state->scale_h * (state->dpi_y / 72.0f) : state->scale_h;
    }
    return 0;
}

// The inverse of GetScalePixels: 24 pixels at 144 dpi are 12 points, and a style already in points
// is returned unchanged.
s32 GetScalePoints(const OrbisFontStyle* state, float* out_w, float* out_h) {
    if (state == nullptr || (out_w == nullptr && out_h == nullptr)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    const bool pixels = state->scale_unit == 0;
    if (out_w != nullptr) {
        *out_w =
            pixels && state->dpi_x != 0 ? state->scale_w * (72.0f / state->dpi_x) : state->scale_w;
    }
    if (out_h != nullptr) {
        *out_h =
            pixels && state->dpi_y != 0 ? state->scale_h * (72.0f / state->dpi_y) : state->scale_h;
    }
    return 0;
}

namespace {
// Returns whether the style changed, so a null style and an identical scale both give false. The
// comparison is exact, and a NaN therefore counts as a change each time.
bool SetScale(OrbisFontStyle* state, float w, float h, u32 unit) {
    if (state == nullptr) {
        return false;
    }
    if (state->scale_w == w && state->scale_h == h && state->scale_unit == unit) {
        return false;
    }
    state->scale_unit = unit;
    state->scale_w = w;
    state->scale_h = h;
    return true;
}
} // namespace

bool SetScalePixels(OrbisFontStyle* state, float w, float h) {
    return SetScale(state, w, h, 0);
}

bool SetScalePoints(OrbisFontStyle* state, float w, float h) {
    return SetScale(state, w, h, 1);
}

bool SetResolution(OrbisFontStyle* state, u32 dpi_x, u32 dpi_y) {
    if (state == nullptr) {
        return false;
    }
    // Zero is replaced before the comparison, so asking for 0 when 72 is stored is no change, and
    // this function does not store a zero resolution.
    dpi_x = dpi_x == 0 ? 72 : dpi_x;
    dpi_y = dpi_y == 0 ? 72 : dpi_y;
    if (state->dpi_x == dpi_x && state->dpi_y == dpi_y) {
        return false;
    }
    state->dpi_x = dpi_x;
    state->dpi_y = dpi_y;
    return true;
}

bool SetSlant(OrbisFontStyle* state, float slant) {
    if (state == nullptr || state->slant_ratio == slant) {
        return false;
    }
    // The stored ratio stays within -1 to 1, so a request for 1.5 is kept as 1.
    state->slant_ratio = std::clamp(slant, -1.0f, 1.0f);
    return true;
}

s32 GetSlant(const OrbisFontStyle* state, float* out) {
    if (state == nullptr || out == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *out = state->slant_ratio;
    return 0;
}

// Callers pass multipliers around 1, while the style stores the difference from 1. Null gives
// false, as does a weight that ends up at the stored values.
bool SetWeight(OrbisFontStyle* state, float wx, float wy) {
    if (state == nullptr) {
        return false;
    }
    // The difference is limited to 0.04 either way before it is compared, so 1.1 and then 1.2 both
    // store 0.04 and the second call reports no change.
    const float x = std::clamp(wx - 1.0f, -0.04f, 0.04f);
    const float y = std::clamp(wy - 1.0f, -0.04f, 0.04f);
    bool changed = false;
    if (state->weight_x_delta != x) {
        state->weight_x_delta = x;
        changed = true;
    }
    if (state->weight_y_delta != y) {
        state->weight_y_delta = y;
        changed = true;
    }
    return changed;
}

// Adds the 1 back that SetWeight took off, so a weight requested as 1.1 reads back as about 1.04.
// At least one output is required, and the flags are zero in every case.
s32 GetWeight(const OrbisFontStyle* state, float* out_x, float* out_y, u32* out_flags) {
    if (state == nullptr || (out_x == nullptr && out_y == nullptr && out_flags == nullptr)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (out_x != nullptr) {
        *out_x = state->weight_x_delta + 1.0f;
    }
    if (out_y != nullptr) {
        *out_y = state->weight_y_delta + 1.0f;
    }
    if (out_flags != nullptr) {
        *out_flags = 0;
    }
    return 0;
}

// Returns the bit pattern of the float 1.0, which is 0x3F800000, and not the integer 1.
u64 ReturnOne() {
    const float one = 1.0f;
    u32 bits = 0;
    std::memcpy(&bits, &one, sizeof(bits));
    return bits;
}

void* ReturnNull() {
    return nullptr;
}

// Covers kana, the ideograph blocks and Hangul syllables. The block from U+3000 to U+303F is left
// out, so an ideographic comma, U+3001, is not counted and takes the latin font in
// MapCodeToFontId.
bool IsCjkCode(u32 code) {
    return (code >= 0x3040 && code <= 0x30FF) || (code >= 0x31F0 && code <= 0x31FF) ||
           (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) ||
           (code >= 0xAC00 && code <= 0xD7AF) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0x20000 && code <= 0x2FA1F);
}

// Picks the member of a font set that should draw a character and returns the code unchanged; the
// choice goes through `font_id`. A set that cannot be read or has the wrong tag gives font 0. A
// return of 0 can only mean that the code itself was 0.
u32 MapCodeToFontId(const void* font_set, u32 code, u32 /*unused*/, u32* font_id) {
    const auto write = [font_id](u32 id) {
        if (font_id != nullptr) {
            *font_id = id;
        }
    };
    const auto* set = static_cast<const u8*>(font_set);
    // 0x24 bytes cover the tag at 0x1C and the count at 0x20, which must be known before the rest
    // can be measured.
    if (set == nullptr || !GuestMayRead(set, 0x24)) {
        write(0);
        return code;
    }
    u32 tag = 0;
    u32 count = 0;
    std::memcpy(&tag, set + 0x1C, 4);
    std::memcpy(&count, set + 0x20, 4);
    // A set has at most one member per system-font slot.
    if (tag != FontSetTag || count > SystemFontCount) {
        write(0);
        return code;
    }
    // The selector pointer follows the id array at the next multiple of 8. With 2 ids the array
    // ends at 0x2C and the pointer is at 0x30; with 4 ids it ends at 0x34 and the pointer is at
    // 0x38.
    const u64 selector_at = (0x24 + 4ull * count + 7) & ~7ull;
    if (!GuestMayRead(set, selector_at + 8)) {
        write(0);
        return code;
    }
    std::vector<u32> ids(count);
    std::memcpy(ids.data(), set + 0x24, 4ull * count);
    // The first member is the fallback for each choice below; a set without members falls back to
    // 0.
    const u32 first = count > 0 ? ids[0] : 0;
    const FontSetSelector* selector = nullptr;
    std::memcpy(&selector, set + selector_at, sizeof(selector));
    // Without a usable selector there is nothing to choose by, so every character goes to the
    // first member.
    if (selector == nullptr || !GuestMayRead(selector, 0x2C) || selector->tag != FontSetTag) {
        write(first);
        return code;
    }
    constexpr u32 Unset = 0xFFFFFFFFu;
    const u32 cjk = selector->primary_id == Unset ? first : selector->primary_id;
    const u32 latin = selector->latin_id == Unset ? first : selector->latin_id;
    // Unset entries fall back in two stages: arabic and thai take the latin choice and symbols
    // take the CJK one, and those two have already fallen back to the first member. The order of
    // these lines matters for that reason.
    const u32 arabic = selector->arabic_id == Unset ? latin : selector->arabic_id;
    const u32 symbols = selector->symbols_id == Unset ? cjk : selector->symbols_id;
    const u32 thai = selector->thai_id == Unset ? latin : selector->thai_id;
    u32 chosen = latin;
    // These are the Arabic blocks, including the two ranges of presentation forms.
    if ((code >= 0x0600 && code <= 0x06FF) || (code >= 0x0750 && code <= 0x077F) ||
        (code >= 0x08A0 && code <= 0x08FF) || (code >= 0xFB50 && code <= 0xFDFF) ||
        (code >= 0xFE70 && code <= 0xFEFF)) {
        chosen = arabic;
    } else if (code >= 0x0E00 && code <= 0x0E7F) {
        chosen = thai;
    } else if ((code >= 0x2700 && code <= 0x27BF) || (code >= 0x25A0 && code <= 0x25FF) ||
               (code >= 0x2600 && code <= 0x26FF)) {
        chosen = symbols;
    } else if (IsCjkCode(code)) {
        chosen = cjk;
    }
    // The selector may name a font that is not in the set. With ids 3 and 5 and a latin id of 9, a
    // latin letter gets font 3.
    write(std::find(ids.begin(), ids.end(), chosen) != ids.end() ? chosen : first);
    return code;
}

namespace {

// A slot's counter and record list of one kind; both null for a kind it has none of.
struct SlotKind {
    u32* counter = nullptr;
    FtFontRecord** list = nullptr;
};

// Counter and list are picked together, so the lock a caller takes belongs to the list it then
// walks. Style slots other than 1 to 3 give two nulls.
SlotKind KindOf(FontSlot* slot, u32 style_slot) {
    switch (style_slot) {
    case 1:
        return {&slot->counter_kind1, &slot->list_kind1};
    case 2:
        return {&slot->counter_kind2, &slot->list_kind2};
    case 3:
        return {&slot->counter_kind3, &slot->list_kind3};
    default:
        return {};
    }
}

} // namespace

// Null tells a caller that this style slot has no counter, and so that no lock was taken for it.
u32* SlotCounter(FontSlot* slot, u32 style_slot) {
    return KindOf(slot, style_slot).counter;
}

FtFontRecord** SlotList(FontSlot* slot, u32 style_slot) {
    return KindOf(slot, style_slot).list;
}

// On success returns the slot with its counter locked, the head of the matching list and the
// locked word. The caller has to release the lock, normally by handing the slot and word to a
// MemberSlotGuard. Null arguments return before any output is written.
FontSlot* AcquireMemberSlot(FontTable* table, u32 font_id, u32 style_slot,
                            FtFontRecord** out_list_head, u32* out_word) {
    if (table == nullptr || out_list_head == nullptr || out_word == nullptr) {
        return nullptr;
    }
    // An id outside the table gives null with zeroed outputs, so the caller sees neither a list
    // nor a held lock.
    if (font_id >= table->count || table->entries == nullptr) {
        *out_list_head = nullptr;
        *out_word = 0;
        return nullptr;
    }
    FontSlot* entry = table->entries + font_id;
    u32* counter = SlotCounter(entry, style_slot);
    // A style slot without a counter still returns the entry, but with nothing locked. A zero word
    // tells the two cases apart, since a taken lock has its top bit set.
    if (counter == nullptr) {
        *out_list_head = nullptr;
        *out_word = 0;
        return entry;
    }
    *out_word = SpinLockWord(counter) | LockBit;
    *out_list_head = *SlotList(entry, style_slot);
    return entry;
}

// Locks the slot and searches its list. The lock stays held whether or not a record was found, so
// the caller has to release it in both cases.
FontSlot* FindFontRecord(FontTable* table, u32 font_id, u32 style_slot, u32 face_index,
                         FtFontRecord** out_record, u32* out_word) {
    FtFontRecord* head = nullptr;
    FontSlot* entry = AcquireMemberSlot(table, font_id, style_slot, &head, out_word);
    if (out_record != nullptr) {
        *out_record = nullptr;
        // The list is bounded by the handles a counter can count.
        for (u32 steps = 0; head != nullptr && steps <= SlotCounterMask; ++steps) {
            // One list can hold several faces opened for the same slot, told apart by their index.
            if (head->face_index == face_index) {
                *out_record = head;
                break;
            }
            head = head->next;
        }
    }
    return entry;
}

// Finishes work on a locked slot: tidies a slot nobody uses any more, releases the lock, and on a
// failed status wipes the caller's outputs. A null entry means that no lock was taken, and only
// the wiping remains.
MemberSlotGuard::~MemberSlotGuard() {
    if (entry != nullptr) {
        if (u32* counter = SlotCounter(entry, style_slot); counter != nullptr) {
            // A count of zero means no handle uses this list any longer, so its head is dropped
            // while the lock is still held.
            if ((word & SlotCounterMask) == 0) {
                *SlotList(entry, style_slot) = nullptr;
                // The slot becomes free only when all three kinds are empty, because they share
                // its id and in-use mark.
                if (entry->list_kind1 == nullptr && entry->list_kind2 == nullptr &&
                    entry->list_kind3 == nullptr) {
                    entry->unique_id = 0;
                    entry->in_use = 0;
                }
            }
            // This store lets the next thread in, so it has to come after the list and the slot
            // have been tidied.
            Word(counter).store(word & ~LockBit, std::memory_order_release);
        }
    }
    // The status is read at the end of the scope, so a function using the guard must set it before
    // returning an error.
    if (status != 0) {
        if (metrics != nullptr) {
            std::memset(metrics, 0, 32);
        }
        if (result != nullptr) {
            std::memset(result, 0, 64);
        }
    }
}

// Finds where one face starts in a collection: the face count is at byte 8 and 4-byte offsets
// follow from byte 12, so face 2 has its entry at byte 20. Zero is returned for a plain font and
// for a bad index or offset alike.
u64 TtcFaceOffset(const u8* data, u64 length, u32 face_index) {
    if (data == nullptr || length < 12 || std::memcmp(data, "ttcf", 4) != 0) {
        return 0;
    }
    // Font files store numbers high byte first, so the value is assembled by bytes and needs no
    // alignment.
    const auto be32 = [data](u64 at) {
        return (u32{data[at]} << 24) | (u32{data[at + 1]} << 16) | (u32{data[at + 2]} << 8) |
               u32{data[at + 3]};
    };
    const u32 faces = be32(8);
    // Computed in 64 bits, so a huge face index cannot wrap round to an entry inside the data.
    const u64 entry = 12 + 4ull * face_index;
    if (face_index >= faces || entry + 4 > length) {
        return 0;
    }
    const u64 offset = be32(entry);
    // The first test keeps the subtraction from going below zero. The 12 bytes are the header each
    // font has to begin with.
    if (offset > length || length - offset < 12) {
        return 0;
    }
    return offset;
}

// Matches the 64 units per pixel by which the metrics here are divided.
u32 GetPixelResolution() {
    return 64;
}

// Sets up a FreeType library that allocates through the guest's functions. The context and the
// memory record come from that same allocator and live until DestroyFtLibrary. The font library is
// changed only at the very end, so a failed call leaves it as it was.
s32 CreateFtLibrary(const OrbisFontMemory* memory, OrbisFontLibrary* library, void* /*unused*/) {
    if (memory == nullptr || library == nullptr || !GuestMayRead(memory, sizeof(*memory))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    const OrbisFontMemoryInterface* iface = memory->iface;
    // Allocate and free are required, while realloc is optional because FtRealloc can do without
    // it.
    if (iface == nullptr || !GuestMayRead(iface, 0x10) || !CanCall(iface->alloc) ||
        !CanCall(iface->free)) {
        return ORBIS_FONT_ERROR_INVALID_MEMORY;
    }
    auto* context = static_cast<FtLibraryContext*>(
        CallMemoryAlloc(iface->alloc, memory->mspace_obj, sizeof(FtLibraryContext)));
    auto* record = static_cast<FT_MemoryRec_*>(
        CallMemoryAlloc(iface->alloc, memory->mspace_obj, sizeof(FT_MemoryRec_)));
    // Both allocations are tried before either is checked, so whichever one succeeded has to be
    // given back here.
    if (context == nullptr || record == nullptr) {
        if (record != nullptr) {
            CallMemoryFree(iface->free, memory->mspace_obj, record);
        }
        if (context != nullptr) {
            CallMemoryFree(iface->free, memory->mspace_obj, context);
        }
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    *context = FtLibraryContext{memory->mspace_obj, iface, record, nullptr};
    // The callbacks find the context through this field. It has to be set before FT_New_Library,
    // which already allocates through the record.
    record->user = context;
    record->alloc = FtAlloc;
    record->free = FtFree;
    record->realloc = FtRealloc;
    FT_Library ft = nullptr;
    {
        std::scoped_lock lock{FreeTypeFaceMutex()};
        if (FT_New_Library(record, &ft) != 0) {
            ft = nullptr;
        } else {
            // A library made with FT_New_Library starts without modules. Until the default ones
            // are added it cannot open a font or render a glyph.
            FT_Add_Default_Modules(ft);
        }
    }
    if (ft == nullptr) {
        CallMemoryFree(iface->free, memory->mspace_obj, record);
        CallMemoryFree(iface->free, memory->mspace_obj, context);
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    // FtAlloc and FtFree do not read this field, so it can be filled in after the library exists.
    // OpenFont refuses a context in which it is still null.
    context->library = ft;
    library->backend_context = context;
    library->flags = 0x60000000u;
    return 0;
}

s32 DestroyFtLibrary(OrbisFontLibrary* library) {
    FtLibraryContext* context = ContextOf(library);
    if (context == nullptr || context->iface == nullptr || context->iface->free == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    {
        std::scoped_lock lock{FreeTypeFaceMutex()};
        // This also closes faces that are still open and frees memory through the callbacks, so
        // the context and the memory record must still be there.
        FT_Done_Library(context->library);
    }
    // Copied out first because the context that holds them is freed below.
    const OrbisFontMemoryInterface* iface = context->iface;
    void* mspace = context->mspace;
    CallMemoryFree(iface->free, mspace, context->memory);
    CallMemoryFree(iface->free, mspace, context);
    // Clearing the pointer makes a second destroy, or a check of the library, report an invalid
    // parameter and not use freed memory.
    library->backend_context = nullptr;
    return 0;
}

// The requested formats are not looked at; the answer depends only on whether the library has a
// context.
s32 CheckFtLibrary(OrbisFontLibrary* library, u32 /*formats*/) {
    return ContextOf(library) == nullptr ? ORBIS_FONT_ERROR_INVALID_PARAMETER : 0;
}

// Opens a font from memory (kind 1) or from a path (kinds 5 to 7) and puts a new record at the
// front of the list. The list is changed without a lock here, so the caller has to hold whatever
// guards it. For kind 1 the guest's bytes are used in place and have to stay there until the font
// is closed.
s32 OpenFont(OrbisFontLibrary* library, u32 kind, const void* source, u32 length, u32 face_index,
             u32 /*font_id*/, FtFontRecord** list_head) {
    if (library == nullptr || source == nullptr || list_head == nullptr ||
        library->iface == nullptr || library->iface->alloc == nullptr ||
        library->iface->free == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    std::string path;
    if (kind == 1) {
        if (length == 0 || !GuestMayRead(source, length)) {
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
    } else if (kind >= 5 && kind <= 7) {
        // The search for the terminator is limited to 4096 bytes. An empty path, one without a
        // terminator in that range, and one of 4096 characters or more are all refused.
        const auto size = Core::GuestStringLength(static_cast<const char*>(source), 4096);
        if (!size || *size == 0 || *size >= 4096) {
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
        path.assign(static_cast<const char*>(source), *size);
    } else {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<const std::vector<u8>> read_bytes;
    bool replaced = false;
    // An absolute path is looked up among the guest's mounts. A mounted file with a host path is
    // then opened by that path, and one without is read whole into memory. A path outside the
    // mounts is kept as given.
    if (kind != 1 && path.starts_with('/')) {
        if (auto* mounts = Core::FileSys::MntPoints::GetInstance(); mounts->FindMount(path)) {
            auto file = mounts->OpenFile(path, Common::FS::FileAccessMode::Read);
            if (file != nullptr) {
                if (auto host = file->GetHostPath(); host && !host->empty()) {
                    path = host->string();
                    replaced = true;
                } else {
                    // The open file is let go before the same path is read as a whole.
                    file.reset();
                    if (auto bytes = mounts->ReadWholeFile(path, MaxFontFileBytes)) {
                        read_bytes = std::make_shared<const std::vector<u8>>(std::move(*bytes));
                    }
                }
            }
        }
    }
    FtLibraryContext* context = ContextOf(library);
    if (context == nullptr || context->library == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    FT_Face face = nullptr;
    // Stays empty when FreeType opens a file by path, since it then reads the data on its own.
    CachedFace cached;
    if (kind == 1 || read_bytes != nullptr) {
        const u8* bytes = kind == 1 ? static_cast<const u8*>(source) : read_bytes->data();
        const u64 size = kind == 1 ? length : read_bytes->size();
        {
            // The mutex is held only around the FreeType call, because the library object is
            // shared between threads.
            std::scoped_lock lock{FreeTypeFaceMutex()};
            if (FT_New_Memory_Face(context->library, bytes, static_cast<FT_Long>(size),
                                   static_cast<FT_Long>(face_index), &face) != 0) {
                face = nullptr;
            }
        }
        if (face == nullptr) {
            return ORBIS_FONT_ERROR_NO_SUPPORT_FORMAT;
        }
        cached = CachedFace{bytes, size, kind == 1 ? TtcFaceOffset(bytes, size, face_index) : 0,
                            read_bytes};
    } else {
        // The path itself comes first. For a path found through a mount, the `font` and `font2`
        // folders beside it follow, so x/a.otf is also tried as x/font/a.otf and x/font2/a.otf,
        // and then a file found by alias. The first one that opens wins.
        std::vector<std::string> candidates{path};
        if (replaced) {
            const std::filesystem::path host{path};
            const auto folder = host.parent_path();
            const auto name = host.filename();
            candidates.push_back((folder / "font" / name).string());
            candidates.push_back((folder / "font2" / name).string());
            if (auto alias = FindFontFileByAlias(folder, name.string())) {
                candidates.push_back(alias->string());
            }
        }
        FT_Error last = 0;
        bool tried = false;
        for (const std::string& candidate : candidates) {
            if (candidate.empty()) {
                continue;
            }
            u32 builtin_face = face_index;
            // Built-in bytes are asked for before the disk, so a name they cover does not need a
            // file.
            if (auto builtin = GetBuiltinFontBytes(candidate, nullptr)) {
                tried = true;
                std::scoped_lock lock{FreeTypeFaceMutex()};
                last = FT_New_Memory_Face(context->library, builtin->data(),
                                          static_cast<FT_Long>(builtin->size()),
                                          static_cast<FT_Long>(builtin_face), &face);
                if (last == 0) {
                    // Sharing ownership with the cache keeps the built-in bytes alive for as long
                    // as the record is open.
                    cached = CachedFace{builtin->data(), builtin->size(), 0, builtin};
                    break;
                }
                face = nullptr;
            } else if (RegularFile(candidate)) {
                // Marks that FreeType was really asked, which separates a file it could not use
                // from one that was not there.
                tried = true;
                std::scoped_lock lock{FreeTypeFaceMutex()};
                last = FT_New_Face(context->library, candidate.c_str(),
                                   static_cast<FT_Long>(face_index), &face);
                if (last == 0) {
                    break;
                }
                face = nullptr;
            }
        }
        if (face == nullptr) {
            // The format error is reported only when the last attempt failed for that reason;
            // other failures count as a file that could not be opened.
            return tried && last == FT_Err_Unknown_File_Format ? ORBIS_FONT_ERROR_NO_SUPPORT_FORMAT
                                                               : ORBIS_FONT_ERROR_FS_OPEN_FAILED;
        }
    }
    // The result is ignored on purpose: a symbol font may have no Unicode map, and
    // GetCharIndexAnyCharmap searches the other maps later.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    auto* record = static_cast<FtFontRecord*>(
        CallMemoryAlloc(library->iface->alloc, library->mspace_obj, sizeof(FtFontRecord)));
    if (record == nullptr) {
        // The face already exists at this point and no record will own it, so it has to be
        // released here.
        DoneFreeTypeFace(face);
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    // Zeroing leaves `prev` null, as the head of a list needs, and starts the shifts and
    // remembered sizes at 0.
    std::memset(record, 0, sizeof(*record));
    record->ref_count = 1;
    record->face_index = face_index;
    record->face = face;
    // The address of the member is stored, not its value, because ContextOfRecord works back from
    // it to the context.
    record->ft_library = &context->library;
    record->next = *list_head;
    if (*list_head != nullptr) {
        (*list_head)->prev = record;
    }
    {
        std::scoped_lock lock{FaceCacheMutex()};
        FaceCache()[record] = std::move(cached);
    }
    *list_head = record;
    return 0;
}

// Drops one reference, and only the last one closes the face, unlinks the record and frees it. The
// record must not be used after that final call.
s32 CloseFont(FtFontRecord* record) {
    if (record == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    if (record->ref_count > 1) {
        --record->ref_count;
        return 0;
    }
    FtLibraryContext* context = ContextOfRecord(record);
    if (context == nullptr || context->iface == nullptr || context->iface->free == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    // Declared outside the locked block so that the font bytes live until the function returns,
    // which is after the face reading them is gone.
    CachedFace cached;
    {
        std::scoped_lock lock{FaceCacheMutex()};
        if (auto found = FaceCache().find(record); found != FaceCache().end()) {
            cached = std::move(found->second);
            FaceCache().erase(found);
        }
    }
    DoneFreeTypeFace(record->face);
    record->face = nullptr;
    if (record->prev != nullptr) {
        record->prev->next = record->next;
    }
    if (record->next != nullptr) {
        record->next->prev = record->prev;
    }
    // The record goes last, after its links and face have been used. The context belongs to the
    // library and stays valid.
    CallMemoryFree(context->iface->free, context->mspace, record);
    return 0;
}

// The scale is the em size divided by 64, so a font with 1000 units per em gives 15.625.
s32 GetUnitsPerEm(FtFontRecord* record, u16* units_per_em, float* scale) {
    if (record == nullptr || units_per_em == nullptr || scale == nullptr ||
        record->face == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    *units_per_em = record->face->units_per_EM;
    *scale = record->face->units_per_EM / 64.0f;
    return 0;
}

// Two codes have a value: 0x0E00 gives the units per em and 0xEA00 the typographic ascender. Other
// codes succeed with 0.
s32 GetFontValue(FtFontRecord* record, u32 code, u16* value) {
    if (record == nullptr || value == nullptr || record->face == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    if (code == 0x0E00) {
        *value = record->face->units_per_EM;
        return 0;
    }
    if (code == 0xEA00) {
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(record->face, FT_SFNT_OS2));
        if (os2 == nullptr) {
            *value = record->face->units_per_EM;
            return ORBIS_FONT_ERROR_NO_SUPPORT_FUNCTION;
        }
        *value = static_cast<u16>(os2->sTypoAscender);
        return 0;
    }
    *value = 0;
    return 0;
}

// Loads a glyph's outline and writes a 16-byte summary: the contour count at 0, the point count at
// 2 and two buffer sizes at 8 and 12. With `scaled` at 0 the outline is in design units, and
// otherwise it uses the size last set on the face.
s32 LoadGlyphOutline(FtFontRecord* record, u32 glyph_index, u32 scaled, void* output) {
    if (output == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    // Cleared before the record is checked, so every later failure leaves zeros.
    std::memset(output, 0, 16);
    if (record == nullptr || record->face == nullptr || record->face->glyph == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    FT_Face face = record->face;
    const std::int64_t em = face->units_per_EM;
    // Repeating an unscaled request for the same glyph skips the load. Only the scaled copies of
    // the shifts are refreshed, because the shifts may have been changed in between.
    const bool reuse = record->glyph_index == glyph_index && scaled == 0 && record->em_x == em &&
                       record->em_y == em;
    if (reuse) {
        record->scaled_shift_x = record->shift_x;
        record->scaled_shift_y = record->shift_y;
        record->scaled_second_x = record->second_x;
        record->scaled_second_y = record->second_y;
    } else {
        const FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_VERTICAL_LAYOUT |
                               (scaled == 0 ? FT_LOAD_NO_SCALE : 0);
        // Scaled loading reads the size's scale factors further down, so a face without a size is
        // refused first.
        if (scaled != 0 && face->size == nullptr) {
            return ORBIS_FONT_ERROR_FATAL;
        }
        const FT_Error error = FT_Load_Glyph(face, glyph_index, flags);
        if (error != 0) {
            // Forgetting the glyph and the em stops a later call from treating a failed load as
            // one it can reuse.
            record->glyph_index = 0;
            record->em_x = record->em_y = 0;
            record->scaled_shift_x = record->scaled_shift_y = 0;
            record->scaled_second_x = record->scaled_second_y = 0;
            return error == FT_Err_Out_Of_Memory ? ORBIS_FONT_ERROR_ALLOCATION_FAILED
                                                 : ORBIS_FONT_ERROR_NO_GLYPH;
        }
        record->glyph_index = glyph_index;
        if (scaled == 0) {
            record->em_x = record->em_y = em;
            record->scaled_shift_x = record->shift_x;
            record->scaled_shift_y = record->shift_y;
            record->scaled_second_x = record->second_x;
            record->scaled_second_y = record->second_y;
            // 0x10000 is 1.0 in 16.16, since nothing is scaled in design units.
            record->scale_x = record->scale_y = 0x10000;
        } else {
            const std::int64_t xs = face->size->metrics.x_scale;
            const std::int64_t ys = face->size->metrics.y_scale;
            // Gives the em in 64ths of a pixel: 1000 units with a scale of 0x8000 make 500, or
            // about 7.8 pixels.
            record->em_x = em * xs / 0x10000;
            record->em_y = em * ys / 0x10000;
            // The shifts are kept in design units, so they need the same scale as the outline to
            // match it.
            record->scaled_shift_x = FixedMulRound(record->shift_x, xs);
            record->scaled_shift_y = FixedMulRound(record->shift_y, ys);
            record->scaled_second_x = FixedMulRound(record->second_x, xs);
            record->scaled_second_y = FixedMulRound(record->second_y, ys);
            record->scale_x = xs;
            record->scale_y = ys;
        }
    }
    const FT_Outline& outline = face->glyph->outline;
    // Going through u16 keeps a large count from becoming a huge u32 by sign extension where the
    // field is a signed short.
    const u32 contours = static_cast<u16>(outline.n_contours);
    const u32 points = static_cast<u16>(outline.n_points);
    const u32 s = points + 2 * contours;
    auto* out = static_cast<u8*>(output);
    const u16 c16 = static_cast<u16>(contours);
    const u16 p16 = static_cast<u16>(points);
    // The sum is rounded up to a multiple of 16 here and, after adding 40, to a multiple of 4 on
    // the next line. With 10 points and 2 contours, s is 14, the first size is 16 + 160 + 104 =
    // 280 and the second is 56 + 40 + 16 = 112. The largest possible counts still fit the 18 bits
    // of the masks.
    const u32 first = ((s + 15) & 0x3FFF0) + 16 * points + 104;
    const u32 second = ((s + 43) & 0x3FFFC) + 4 * points + 16;
    // The fields are written with memcpy because the output is an untyped buffer whose alignment
    // is not known here.
    std::memcpy(out, &c16, 2);
    std::memcpy(out + 2, &p16, 2);
    std::memcpy(out + 8, &first, 4);
    std::memcpy(out + 12, &second, 4);
    return 0;
}

// Stores shifts in design units; they take effect at the next outline load or render. The value is
// passed straight through to the output.
s32 SetOutlineShift(FtFontRecord* record, void* /*unused*/, s32 value, s32 shift_x, s32 shift_y,
                    s32* output) {
    if (record == nullptr || output == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    record->shift_x = shift_x;
    record->shift_y = shift_y;
    record->second_x = 0;
    *output = value;
    return 0;
}

s32 SetOutlineTag(FtFontRecord* record, const u32* tag, u32 kind, u32* flags) {
    if (record == nullptr || tag == nullptr || flags == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    // A nonzero tag sets the top flag bit. A zero tag leaves the flags alone, so a bit set earlier
    // stays set.
    if (*tag != 0) {
        *flags |= 0x80000000u;
    }
    record->tag_value = *tag;
    record->tag_kind = static_cast<u8>(kind);
    record->tag_reserved[0] = 0;
    record->tag_reserved[1] = 0;
    return 0;
}

// Writes two pointers into the renderer's own memory: at 0x120 the address of its part at 0x10,
// and at 0x140 its own address. The renderer therefore cannot be moved or copied afterwards, and
// its memory has to reach at least to 0x148.
s32 InitRenderer(OrbisFontRenderer* renderer) {
    if (renderer == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    auto* bytes = reinterpret_cast<u8*>(renderer);
    u8* inner = bytes + 0x10;
    std::memcpy(bytes + 0x120, &inner, sizeof(inner));
    std::memset(bytes + 0x128, 0, 0x18);
    std::memcpy(bytes + 0x140, &renderer, sizeof(renderer));
    return 0;
}

// Clears only the renderer's pointer to itself. The memory still belongs to the caller.
s32 TermRenderer(OrbisFontRenderer* renderer) {
    if (renderer == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    std::memset(reinterpret_cast<u8*>(renderer) + 0x140, 0, 8);
    return 0;
}

// Either output may be null; those given must have room for 8 and 16 bytes.
s32 ClearRendererOutputs(OrbisFontRenderer* /*renderer*/, void* /*unused*/, void* size_out,
                         void* range_out) {
    if (size_out != nullptr) {
        std::memset(size_out, 0, 8);
    }
    if (range_out != nullptr) {
        std::memset(range_out, 0, 16);
    }
    return 0;
}

namespace {
// Each table has its own flag, so asking for one does not build the other.
std::once_flag g_library_once;
std::once_flag g_renderer_once;
// Static storage starts zeroed, so an entry that is not filled in stays null, which is what
// SelectionSlot tests for.
OrbisFontLibrarySelection g_library_selection{};
OrbisFontRendererSelection g_renderer_selection{};
} // namespace

// Fills the table once, even when several threads ask first at the same time, and returns the same
// address from then on. RenderCharGlyphImageCore relies on that address to recognise this table.
const OrbisFontLibrarySelection* LibrarySelection() {
    std::call_once(g_library_once, [] {
        OrbisFontLibrarySelection& t = g_library_selection;
        t.pixel_resolution = GetPixelResolution;
        t.init = CreateFtLibrary;
        t.term = DestroyFtLibrary;
        t.support = CheckFtLibrary;
        t.open_font = OpenFont;
        t.close_font = CloseFont;
        t.default_scale = GetUnitsPerEm;
        t.query_font = GetFontValue;
        // Past the named entries: glyph index, the two sizings, the line metrics, the outline
        // load and the outline's shift and tag.
        const auto slot = [&t](std::size_t offset, auto function) {
            // Turns a byte offset within the structure into an index of the pointer array, so 0x80
            // lands one entry after 0x78. Offsets have to be multiples of the pointer size and
            // must not lie before the array.
            t.slots[(offset - offsetof(OrbisFontLibrarySelection, slots)) / sizeof(void*)] =
                reinterpret_cast<void*>(function);
        };
        // RenderCharGlyphImageCore fetches 0x78, 0x80 and 0x88 again and casts them to fixed
        // signatures. A change to an offset or to a parameter list here has to be made there too.
        slot(0x78, GetGlyphIndex);
        slot(0x80, SetCharSizePoints);
        slot(0x88, SetCharSizePixels);
        slot(0xA0, GetHorizontalLineMetrics);
        slot(0x118, GetVerticalLineMetrics);
        slot(0xA8, LoadGlyphOutline);
        slot(0xE0, SetOutlineShift);
        slot(0x108, SetOutlineTag);
    });
    return &g_library_selection;
}

const OrbisFontRendererSelection* RendererSelection() {
    std::call_once(g_renderer_once, [] {
        g_renderer_selection.renderer_size = FreeTypeRendererSize;
        g_renderer_selection.init = InitRenderer;
        g_renderer_selection.term = TermRenderer;
        g_renderer_selection.clear_outputs = ClearRendererOutputs;
    });
    return &g_renderer_selection;
}

// OpenFont adds an entry for each record, including those whose file FreeType reads itself, so
// this equals the number of open records and not of buffers held.
std::size_t CachedFaceCount() {
    std::scoped_lock lock{FaceCacheMutex()};
    return FaceCache().size();
}

} // namespace Libraries::Font::Internal

namespace Libraries::Font::Internal {

// Asks the active character map first and then the others in order. Zero means that none of them
// has the character.
FT_UInt GetCharIndexAnyCharmap(FT_Face face, u32 code) {
    if (face == nullptr) {
        return 0;
    }
    FT_UInt index = FT_Get_Char_Index(face, code);
    // With a single map there is nothing further to try.
    if (index != 0 || face->num_charmaps <= 1) {
        return index;
    }
    FT_CharMap original = face->charmap;
    for (FT_Int i = 0; i < face->num_charmaps && index == 0; ++i) {
        FT_CharMap map = face->charmaps[i];
        // The active map was already asked, and one that cannot be selected is passed over.
        if (map == original || FT_Set_Charmap(face, map) != 0) {
            continue;
        }
        index = FT_Get_Char_Index(face, code);
    }
    // The face is shared, so the earlier map is put back; otherwise one rare character would
    // change how later ones are looked up.
    if (original != nullptr && face->charmap != original) {
        FT_Set_Charmap(face, original);
    }
    return index;
}

// Sets a size in three steps: as asked, then limited to the largest size, then the closest
// embedded bitmap size. The size obtained is reported in 64ths of a pixel, so the caller can scale
// the results to what was requested.
FT_Error SetCharSizeWithFallback(FT_Face face, FT_F26Dot6 w26, FT_F26Dot6 h26, FT_UInt dpi_x,
                                 FT_UInt dpi_y, FT_F26Dot6* out_w, FT_F26Dot6* out_h) {
    const auto report = [&](FT_F26Dot6 w, FT_F26Dot6 h) {
        if (out_w != nullptr) {
            *out_w = w;
        }
        if (out_h != nullptr) {
            *out_h = h;
        }
    };
    if (face == nullptr) {
        report(w26, h26);
        return FT_Err_Invalid_Face_Handle;
    }
    FT_Error error = FT_Set_Char_Size(face, w26, h26, dpi_x, dpi_y);
    if (error == 0) {
        report(w26, h26);
        return 0;
    }
    // This is 65535 pixels in 64ths: 65535 * 64 = 0x3FFFC0.
    constexpr FT_F26Dot6 Largest = 0x3FFFC0;
    const FT_F26Dot6 cw = std::clamp<FT_F26Dot6>(w26, -Largest, Largest);
    const FT_F26Dot6 ch = std::clamp<FT_F26Dot6>(h26, -Largest, Largest);
    if (cw != w26 || ch != h26) {
        error = FT_Set_Char_Size(face, cw, ch, dpi_x, dpi_y);
        if (error == 0) {
            report(cw, ch);
            return 0;
        }
    }
    if (face->num_fixed_sizes > 0 && face->available_sizes != nullptr) {
        double tw = std::abs(static_cast<double>(w26)) / 64.0;
        double th = std::abs(static_cast<double>(h26)) / 64.0;
        // A zero width or height means the same as the other one, which also keeps the divisions
        // below away from zero.
        tw = tw <= 0 ? th : tw;
        th = th <= 0 ? tw : th;
        if (tw > 0 && th > 0) {
            FT_Int best = 0;
            double best_score = std::numeric_limits<double>::infinity();
            for (FT_Int i = 0; i < face->num_fixed_sizes; ++i) {
                const FT_Bitmap_Size& size = face->available_sizes[i];
                // Strike sizes are in 64ths of a pixel and are treated as at least one pixel.
                const double x = std::max(size.x_ppem / 64.0, 1.0);
                const double y = std::max(size.y_ppem / 64.0, 1.0);
                // Adds the relative errors of both directions. For a 20 by 20 request, strikes of
                // 16 and 24 both score 0.4, and the earlier one is kept because only a smaller
                // score replaces it.
                const double score = std::abs(x - tw) / tw + std::abs(y - th) / th;
                if (score < best_score) {
                    best_score = score;
                    best = i;
                }
            }
            error = FT_Select_Size(face, best);
            if (error == 0) {
                report(face->available_sizes[best].x_ppem, face->available_sizes[best].y_ppem);
                return 0;
            }
        }
    }
    // When nothing worked, the request is reported back with the error of the last attempt.
    report(w26, h26);
    return error;
}

namespace {

// Counted for each thread, so no lock is needed and the limit on messages applies to every thread
// separately.
thread_local u32 MetricsFailures = 0;
thread_local bool MetricsFailuresSuppressed = false;

// A guest float as a 26.6 size: a value that is not finite is no size at all.
bool To26Dot6(float value, FT_F26Dot6* out) {
    // Computed in double so that a large float does not overflow when multiplied; 1.5 gives 96.
    // Finite values are then limited to 32 bits.
    const double scaled = static_cast<double>(value) * 64.0;
    if (!std::isfinite(scaled)) {
        return false;
    }
    *out = static_cast<FT_F26Dot6>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    return true;
}

// Tells how much to enlarge results measured at the size obtained: 1280 asked and 1024 obtained
// give 1.25. A zero on either side or an unusable quotient gives 1, so the metrics stay unscaled.
float SizeRatio(FT_F26Dot6 requested, FT_F26Dot6 obtained) {
    if (requested == 0 || obtained == 0) {
        return 1.0f;
    }
    const float ratio = static_cast<float>(std::abs(static_cast<double>(requested)) /
                                           std::abs(static_cast<double>(obtained)));
    return std::isnormal(ratio) && ratio > 0 ? ratio : 1.0f;
}

} // namespace

void LogGetCharGlyphMetricsFailOnce(int ft_err, const char* stage, bool is_system, u32 code,
                                    FT_Face face, float scale_w, float scale_h) {
    // The counter is tested before it is raised, so a thread logs 16 failures, then one notice,
    // and after that nothing.
    if (MetricsFailures > 15) {
        if (!MetricsFailuresSuppressed) {
            MetricsFailuresSuppressed = true;
            LOG_WARNING(Lib_Font, "GetCharGlyphMetricsFail: further failures suppressed");
        }
        return;
    }
    ++MetricsFailures;
    const FT_CharMap map = face != nullptr ? face->charmap : nullptr;
    LOG_WARNING(Lib_Font,
                "GetCharGlyphMetricsFail: rc={} stage={} ft_err={} is_system={} code={} "
                "glyph_index={} num_glyphs={} cmap(enc={},pid={},eid={}) num_charmaps={} "
                "scale_w={} scale_h={}",
                ORBIS_FONT_ERROR_NO_GLYPH, stage, ft_err, is_system, code, 0,
                face != nullptr ? face->num_glyphs : 0,
                map != nullptr ? static_cast<u32>(map->encoding) : 0,
                map != nullptr ? map->platform_id : 0, map != nullptr ? map->encoding_id : 0,
                face != nullptr ? face->num_charmaps : 0, scale_w, scale_h);
}

// Chooses the face that draws a character, with its size factor and vertical shift. A font set is
// asked for its member first and the primary face is the fallback; without a set, the members are
// tried in order after the primary face. An error is returned in `status`, and nothing is sized or
// loaded here.
GlyphFace ResolveGlyphFace(const OrbisFontHandle* handle, FontState& state, u32 code) {
    GlyphFace chosen;
    FT_Face primary = state.face_ready ? state.face : nullptr;
    const bool has_set = handle->font_set != nullptr;
    const float primary_factor = has_set ? state.main_face_scale : 1.0f;
    FT_Face face = primary;
    float factor = primary_factor;
    s32 shift = 0;
    if (has_set) {
        u32 font_id = 0;
        const u32 mapped = MapCodeToFontId(handle->font_set, code, 0, &font_id);
        if (mapped == 0) {
            chosen.status = ORBIS_FONT_ERROR_NO_SUPPORT_CODE;
            return chosen;
        }
        code = mapped;
        u32 tag = 0;
        if (GuestMayRead(handle->font_set, 0x20)) {
            std::memcpy(&tag, static_cast<const u8*>(handle->font_set) + 0x1C, 4);
        }
        // The tag tells the console's own sets, whose members follow the primary size, from sets
        // that carry a factor and shift for each member.
        const bool own_set = tag == FontSetTag;
        if (!state.members.empty() && font_id != state.main_face_id) {
            // Cleared so that a member that is missing or has no valid face finds no glyph and
            // leads to the primary face below, without using the wrong font's factor.
            face = nullptr;
            for (const FontSetMember& member : state.members) {
                if (member.id == font_id && member.face_valid) {
                    face = member.face;
                    // The console's own sets size every member like their primary font.
                    factor = own_set ? primary_factor : member.scale_factor;
                    shift = own_set ? 0 : member.shift_y;
                    break;
                }
            }
        } else if (!own_set) {
            shift = state.main_face_shift;
        }
    }
    FT_UInt index = GetCharIndexAnyCharmap(face, code);
    // The factor and shift are replaced together with the face, because values belonging to the
    // member would give the primary font the wrong size.
    if (index == 0 && primary != nullptr && primary != face) {
        index = GetCharIndexAnyCharmap(primary, code);
        if (index != 0) {
            face = primary;
            factor = primary_factor;
            shift = has_set ? state.main_face_shift : 0;
        }
    }
    // Without a set the members act as fallback fonts, and the first one that has the character
    // wins.
    if (index == 0 && !has_set) {
        for (const FontSetMember& member : state.members) {
            if (!member.face_valid) {
                continue;
            }
            index = GetCharIndexAnyCharmap(member.face, code);
            if (index != 0) {
                face = member.face;
                factor = member.scale_factor;
                shift = 0;
                break;
            }
        }
    }
    if (index == 0) {
        // A face is returned even on failure so that the log message can describe it. The status
        // and not the face decides success.
        chosen.face = face != nullptr ? face : primary;
        chosen.status = ORBIS_FONT_ERROR_NO_GLYPH;
        return chosen;
    }
    chosen.face = face;
    chosen.index = index;
    chosen.code = code;
    chosen.factor = factor;
    chosen.shift_y = shift;
    return chosen;
}

// Sizes the face, applies the shifts and loads the glyph, which then stays in the face's glyph
// slot until the next load. The ratios tell how far the size obtained is from the size asked for,
// and are written only on success.
s32 LoadSizedGlyph(const GlyphFace& glyph, float scale_w, float scale_h, FT_Int32 load_flags,
                   const FT_Vector* offset, float* ratio_x, float* ratio_y) {
    FT_F26Dot6 w26 = 0;
    FT_F26Dot6 h26 = 0;
    if (!To26Dot6(glyph.factor * scale_w, &w26) || !To26Dot6(glyph.factor * scale_h, &h26)) {
        return ORBIS_FONT_ERROR_NO_GLYPH;
    }
    FT_F26Dot6 got_w = 0;
    FT_F26Dot6 got_h = 0;
    // At 72 dpi a point equals a pixel, so the sizes passed in are pixels.
    if (SetCharSizeWithFallback(glyph.face, w26, h26, 72, 72, &got_w, &got_h) != 0) {
        return ORBIS_FONT_ERROR_NO_GLYPH;
    }
    FT_Vector delta{offset != nullptr ? offset->x : 0, offset != nullptr ? offset->y : 0};
    // The shift is in design units and needs the scale of the size just set, so it cannot be
    // worked out any earlier.
    if (glyph.shift_y != 0 && glyph.face->size != nullptr) {
        delta.y += FixedMulRound(glyph.shift_y, glyph.face->size->metrics.y_scale);
    }
    const bool moved = delta.x != 0 || delta.y != 0;
    if (moved) {
        FT_Set_Transform(glyph.face, nullptr, &delta);
    }
    const FT_Error error = FT_Load_Glyph(glyph.face, glyph.index, load_flags);
    if (moved) {
        // The transform would stay on the face and move later glyphs, so it is removed before the
        // error is looked at.
        FT_Set_Transform(glyph.face, nullptr, nullptr);
    }
    if (error != 0) {
        return ORBIS_FONT_ERROR_NO_GLYPH;
    }
    *ratio_x = SizeRatio(w26, got_w);
    *ratio_y = SizeRatio(h26, got_h);
    return 0;
}

// Measures one character for a handle and writes eight floats. With `render` set it uses the
// render style and needs a bound renderer. Errors clear the output when it is writable, and a bad
// handle is reported before a zero code, which comes before a bad output pointer.
s32 ComputeCharGlyphMetrics(const void* handle_pointer, u32 code, void* metrics_out, bool render) {
    auto* metrics = static_cast<float*>(metrics_out);
    // Checked before anything else, because the failure path writes to this memory.
    const bool metrics_ok = metrics != nullptr && GuestMayWrite(metrics, 32);
    const auto fail = [&](s32 status) {
        if (metrics_ok) {
            std::memset(metrics, 0, 32);
        }
        return status;
    };
    OrbisFontHandle* handle = CheckedHandle(handle_pointer);
    if (handle == nullptr || ReadMagic(handle) != MagicHandle) {
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    if (code == 0) {
        return fail(ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    }
    if (!metrics_ok) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    u32 handle_word = 0;
    if (!AcquireHandleLock(handle, &handle_word)) {
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    u32 render_word = 0;
    if (render && !AcquireRenderLock(handle, &render_word)) {
        // Only the handle lock is held at this point, so it is released directly; `finish` would
        // release the render lock too.
        ReleaseHandleLock(handle, handle_word);
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    // Once both locks are settled, every return has to go through here. The locks are released in
    // the reverse order of taking them, and the output is cleared on an error.
    const auto finish = [&](s32 status) {
        if (render) {
            ReleaseRenderLock(handle, render_word);
        }
        ReleaseHandleLock(handle, handle_word);
        return status == 0 ? 0 : fail(status);
    };
    if (render && handle->renderer == nullptr) {
        return finish(ORBIS_FONT_ERROR_NOT_BOUND);
    }
    FontState* state = FindFontState(handle);
    if (state == nullptr) {
        return finish(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    float scale_w = 0.0f;
    float scale_h = 0.0f;
    GetScalePixels(render ? &handle->render_style : &handle->style, &scale_w, &scale_h);
    // A handle may not have its face yet, so one attempt is made to attach the system font. A
    // message is only logged; the test that follows decides whether there is a face.
    if (!state->face_ready) {
        bool attached = false;
        if (const std::string message = state->SystemFace(handle, &attached); !message.empty()) {
            LOG_ERROR(Lib_Font, "{}", message);
        }
    }
    if (!state->face_ready || state->face == nullptr) {
        return finish(ORBIS_FONT_ERROR_NO_SUPPORT_FUNCTION);
    }
    const GlyphFace glyph = ResolveGlyphFace(handle, *state, code);
    if (glyph.status == ORBIS_FONT_ERROR_NO_GLYPH) {
        LogGetCharGlyphMetricsFailOnce(8, "no_glyph", handle->font_set != nullptr, code, glyph.face,
                                       scale_w, scale_h);
    }
    if (glyph.status != 0) {
        return finish(glyph.status);
    }
    float rx = 1.0f;
    float ry = 1.0f;
    // Hinting and embedded bitmaps are left out, so the metrics come from the plain outline.
    const s32 loaded = LoadSizedGlyph(
        glyph, scale_w, scale_h, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_VERTICAL_LAYOUT,
        nullptr, &rx, &ry);
    if (loaded != 0) {
        return finish(loaded);
    }
    const FT_Glyph_Metrics& m = glyph.face->glyph->metrics;
    // FreeType measures in 64ths of a pixel. A width of 640 with a ratio of 1.25 becomes 12.5
    // pixels.
    metrics[0] = static_cast<float>(m.width) / 64.0f * rx;
    metrics[1] = static_cast<float>(m.height) / 64.0f * ry;
    metrics[2] = static_cast<float>(m.horiBearingX) / 64.0f * rx;
    metrics[3] = static_cast<float>(m.horiBearingY) / 64.0f * ry;
    metrics[4] = static_cast<float>(m.horiAdvance) / 64.0f * rx;
    // The remaining floats are set too, so that all 32 bytes are defined after a success.
    metrics[5] = metrics[6] = metrics[7] = 0.0f;
    return finish(0);
}

} // namespace Libraries::Font::Internal

namespace Libraries::Font::Internal {

namespace {

// Metrics are read through the face's size, so a face without one counts as no face.
FT_Face SizedFace(const FtFontRecord* record) {
    return record != nullptr && record->face != nullptr && record->face->size != nullptr
               ? record->face
               : nullptr;
}

// Turns a weight difference into the growth on each side, in 64ths of a pixel. An em of 1024 at a
// scale of 0x10000 with a weight of 0.03125 grows by 32 in all, so 16 a side.
std::int64_t HalfGrowth(float weight, FT_Fixed scale, FT_UShort em) {
    const std::int64_t em_px = (static_cast<std::int64_t>(scale) * em) / 0x10000;
    return static_cast<std::int64_t>(weight * static_cast<float>(em_px)) / 2;
}

// A running maximum that keeps its value against NaN and prefers +0 to -0.
bool Raise(float& running, float value) {
    // A comparison with NaN is false, so NaN does not replace anything. Both zeros compare equal,
    // which is why their signs are tested separately. True tells the caller to store the values
    // that go with the new maximum.
    if (value > running ||
        (value == 0.0f && running == 0.0f && std::signbit(running) && !std::signbit(value))) {
        running = value;
        return true;
    }
    return false;
}

// Sets the size and reports the em in pixels as actually obtained. With 1000 units per em and a
// scale of 83886 the product comes to 1279, so 19.98 is returned and not 20.
s32 SizeRecord(FtFontRecord* record, FT_UInt dpi_x, FT_UInt dpi_y, float* out_w, float* out_h,
               float w, float h) {
    FT_F26Dot6 w26 = 0;
    FT_F26Dot6 h26 = 0;
    // The tests run in order, so the face is sized only with valid numbers, and the outputs are
    // not written on failure.
    if (record == nullptr || record->face == nullptr || !To26Dot6(w, &w26) || !To26Dot6(h, &h26) ||
        SetCharSizeWithFallback(record->face, w26, h26, dpi_x, dpi_y, nullptr, nullptr) != 0 ||
        record->face->size == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    const FT_Size_Metrics& m = record->face->size->metrics;
    const FT_UShort em = record->face->units_per_EM;
    if (out_w != nullptr) {
        *out_w = static_cast<float>((static_cast<std::int64_t>(em) * m.x_scale) / 0x10000) / 64.0f;
    }
    if (out_h != nullptr) {
        *out_h = static_cast<float>((static_cast<std::int64_t>(em) * m.y_scale) / 0x10000) / 64.0f;
    }
    return 0;
}

} // namespace

// The index is written even when the glyph is missing, as 0 together with the error.
s32 GetGlyphIndex(FtFontRecord* record, u32 code, u32* index) {
    if (record == nullptr || record->face == nullptr || index == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    *index = GetCharIndexAnyCharmap(record->face, code);
    return *index != 0 ? 0 : ORBIS_FONT_ERROR_NO_GLYPH;
}

s32 SetCharSizePoints(FtFontRecord* record, u32 dpi_x, u32 dpi_y, float* out_w, float* out_h,
                      float w, float h) {
    return SizeRecord(record, dpi_x, dpi_y, out_w, out_h, w, h);
}

// With 72 dpi points and pixels are the same, so both sizing calls share one path.
s32 SetCharSizePixels(FtFontRecord* record, float* out_w, float* out_h, float w, float h) {
    return SizeRecord(record, 72, 72, out_w, out_h, w, h);
}

namespace {

// The line metrics of both directions read the record's sized face with its shift of the design
// units; a record without one, or a missing style or output, is refused.
template <typename Fill>
s32 WithSizedFace(FtFontRecord* record, const OrbisFontStyle* effects, float* out, Fill fill) {
    FT_Face face = SizedFace(record);
    if (face == nullptr || effects == nullptr || out == nullptr) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    // The shifts go to `fill` unconverted, to be added to design units before scaling. The caller
    // has to put unscaled values in these fields first, as MemberLineMetrics does.
    fill(face, face->size->metrics, record->scaled_shift_x, record->scaled_shift_y);
    return 0;
}

} // namespace

// Writes nine floats in pixels: the line height, the top, the left and right edges, the largest
// advance, a caret value, the vertical growth, and the extra width on the right and on the left.
// The left extra is negative when the line grows to the left.
s32 GetHorizontalLineMetrics(FtFontRecord* record, const OrbisFontStyle* effects, float* out) {
    return WithSizedFace(
        record, effects, out,
        [&](FT_Face face, const FT_Size_Metrics& m, std::int64_t sx, std::int64_t sy) {
            const auto Sx = [&](std::int64_t v) { return FixedMulRound(v, m.x_scale); };
            const auto Sy = [&](std::int64_t v) { return FixedMulRound(v, m.y_scale); };
            std::int64_t top = Sy(face->bbox.yMax + sy);
            std::int64_t bottom = Sy(face->bbox.yMin + sy);
            std::int64_t left = 0;
            std::int64_t right = 0;
            std::int64_t ey = 0;
            if (effects->weight_x_delta != 0.0f) {
                // Extra weight widens both sides equally, so the same amount is added on the right
                // and taken off on the left.
                const s32 ex = FloatToIntSaturated(static_cast<float>(
                    HalfGrowth(effects->weight_x_delta, m.x_scale, face->units_per_EM)));
                right = ex;
                left = -static_cast<std::int64_t>(ex);
            }
            if (effects->weight_y_delta != 0.0f) {
                ey = FloatToIntSaturated(static_cast<float>(
                    HalfGrowth(effects->weight_y_delta, m.y_scale, face->units_per_EM)));
                top += ey;
                bottom -= ey;
            }
            // A slant moves points sideways in proportion to their height. With 0.25, a top of 800
            // adds 200 on the right and a bottom of -200 adds -50 on the left. The top and bottom
            // used here already include the weight.
            if (effects->slant_ratio != 0.0f) {
                const s32 s16 = FloatToIntSaturated(effects->slant_ratio * 65536.0f);
                left += FixedMulRound(bottom, s16);
                right += FixedMulRound(top, s16);
            }
            // The pointer belongs to the face and is null for fonts without this table; the caret
            // value is then 0.
            const auto* hhea =
                static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
            out[0] = static_cast<float>(top - bottom) / 64.0f;
            out[1] = static_cast<float>(top) / 64.0f;
            out[2] = static_cast<float>(Sx(face->bbox.xMin + sx) + left) / 64.0f;
            out[3] = static_cast<float>(Sx(face->bbox.xMax + sx) + right) / 64.0f;
            out[4] = static_cast<float>(Sx(face->max_advance_width + sx)) / 64.0f;
            out[5] = hhea != nullptr ? static_cast<float>((static_cast<std::int64_t>(m.x_scale) *
                                                           (hhea->caret_Slope_Rise + sx)) /
                                                              0x10000 -
                                                          right) /
                                           64.0f
                                     : 0.0f;
            out[6] = static_cast<float>(ey) / 64.0f;
            out[7] = static_cast<float>(right) / 64.0f;
            out[8] = static_cast<float>(left) / 64.0f;
        });
}

// Writes eight floats for vertical text: the column width and its left edge, the ascent and
// descent, the largest advance, the horizontal growth and two slant offsets.
s32 GetVerticalLineMetrics(FtFontRecord* record, const OrbisFontStyle* effects, float* out) {
    return WithSizedFace(
        record, effects, out,
        [&](FT_Face face, const FT_Size_Metrics& m, std::int64_t sx, std::int64_t sy) {
            const auto* vhea =
                static_cast<const TT_VertHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_VHEA));
            // Ascent and descent come from the vertical header; a font without one starts from 0.
            std::int64_t a = vhea != nullptr ? vhea->Ascender + sy : 0;
            std::int64_t d = vhea != nullptr ? vhea->Descender + sy : 0;
            const std::int64_t left = FixedMulRound(face->bbox.xMin + sx, m.x_scale);
            const std::int64_t right = FixedMulRound(face->bbox.xMax + sx, m.x_scale);
            // The column is centred on the pen, so the wider side decides. Edges of -100 and 900
            // give 900, and the full width is twice that.
            const std::int64_t half = std::max(right, -left);
            std::int64_t ex = 0;
            if (effects->weight_x_delta != 0.0f) {
                ex = HalfGrowth(effects->weight_x_delta, m.x_scale, face->units_per_EM);
            }
            if (effects->weight_y_delta != 0.0f) {
                const std::int64_t ey =
                    HalfGrowth(effects->weight_y_delta, m.y_scale, face->units_per_EM);
                a -= ey;
                d += ey;
            }
            std::int64_t t1 = 0;
            std::int64_t t2 = 0;
            if (effects->slant_ratio != 0.0f) {
                const s32 s16 = FloatToIntSaturated(effects->slant_ratio * 65536.0f);
                t1 = FixedMulRound(-a, s16);
                t2 = FixedMulRound(d, s16);
            }
            out[0] = static_cast<float>(2 * half) / 64.0f;
            out[1] = static_cast<float>(-half) / 64.0f;
            // The vertical header measures these across the column, which is horizontally, so they
            // use the horizontal scale.
            out[2] = static_cast<float>(FixedMulRound(a, m.x_scale)) / 64.0f;
            out[3] = static_cast<float>(FixedMulRound(d, m.x_scale)) / 64.0f;
            out[4] =
                static_cast<float>(FixedMulRound(face->max_advance_height + sy, m.y_scale)) / 64.0f;
            out[5] = static_cast<float>(ex) / 64.0f;
            out[6] = static_cast<float>(t1) / 64.0f;
            out[7] = static_cast<float>(t2) / 64.0f;
        });
}

namespace {

// The font ids a handle's layout walks: its font set's members, or its one font.
bool LayoutFontIds(const OrbisFontHandle* handle, std::vector<s32>* ids, FontTable** table) {
    const OrbisFontLibrary* library = handle->library;
    if (library == nullptr || !GuestMayRead(library, sizeof(*library))) {
        return false;
    }
    if (handle->font_set == nullptr) {
        // A single font is an index into the library's external table, while the members of a set
        // index the system table.
        ids->push_back(static_cast<s32>(handle->font_slot));
        *table = library->external_fonts;
    } else {
        const auto* set = static_cast<const u8*>(handle->font_set);
        u32 count = 0;
        if (!GuestMayRead(set, 0x24)) {
            return false;
        }
        std::memcpy(&count, set + 0x20, 4);
        // The count comes from guest memory. It is limited before it is used for the size of the
        // vector and of the range to read.
        if (count == 0 || count > SystemFontCount || !GuestMayRead(set, 0x24 + 4ull * count)) {
            return false;
        }
        ids->resize(count);
        std::memcpy(ids->data(), set + 0x24, 4ull * count);
        *table = library->system_fonts;
    }
    return *table != nullptr && GuestMayRead(*table, sizeof(FontTable));
}

// Finds the record of one font, sizes it for the style and computes its line metrics, all while
// the font's slot is locked. The guard releases the lock on each way out.
s32 MemberLineMetrics(const OrbisFontHandle* handle, const OrbisFontStyle* effects,
                      FontTable* table, s32 id, bool vertical, float* line) {
    float factor = 1.0f;
    s32 shift = 0;
    if (handle->font_set != nullptr) {
        // The factor and shift apply only when the handle's state was built from a font set;
        // otherwise the font keeps a factor of 1 and no shift.
        if (const FontState* state = FindFontState(handle);
            state != nullptr && state->from_font_set) {
            if (static_cast<u32>(id) == state->main_face_id) {
                factor = state->main_face_scale;
                shift = state->main_face_shift;
            } else {
                for (const FontSetMember& member : state->members) {
                    if (member.id == static_cast<u32>(id)) {
                        factor = member.scale_factor;
                        shift = member.shift_y;
                        break;
                    }
                }
            }
        }
    }
    // Tested before the lookup, so the slot returned below belongs to a valid id.
    if (static_cast<u32>(id) >= table->count) {
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    const u32 style_slot = handle->flags & 0xF;
    FtFontRecord* record = nullptr;
    u32 word = 0;
    FontSlot* entry = FindFontRecord(table, static_cast<u32>(id), style_slot, handle->subfont_index,
                                     &record, &word);
    // Created directly after the lookup, because the lock is already held. The guard gets a null
    // entry when the style slot has no counter, and there are no outputs for it to clear.
    MemberSlotGuard guard{SlotCounter(entry, style_slot) != nullptr ? entry : nullptr, style_slot,
                          word, nullptr, nullptr};
    // A record can be used only while its slot is marked as opened and at least one handle is
    // counted.
    if (record == nullptr || (word & SlotCounterOpened) == 0 || (word & SlotCounterMask) == 0) {
        return ORBIS_FONT_ERROR_FATAL;
    }
    record->last_handle = handle;
    record->shift_x = 0;
    record->shift_y = shift;
    const s32 sized =
        effects->scale_unit != 0
            ? SetCharSizePoints(record, effects->dpi_x, effects->dpi_y, nullptr, nullptr,
                                factor * effects->scale_w, factor * effects->scale_h)
            : SetCharSizePixels(record, nullptr, nullptr, factor * effects->scale_w,
                                factor * effects->scale_h);
    if (sized != 0) {
        return sized;
    }
    // The line metrics add these shifts to design units, so the unscaled values are copied over
    // with a scale of 1.0. This also replaces what an earlier scaled outline load left behind.
    record->scaled_shift_x = record->shift_x;
    record->scaled_shift_y = record->shift_y;
    record->scaled_second_x = record->second_x;
    record->scaled_second_y = record->second_y;
    record->scale_x = 0x10000;
    record->scale_y = 0x10000;
    return vertical ? GetVerticalLineMetrics(record, effects, line)
                    : GetHorizontalLineMetrics(record, effects, line);
}

} // namespace

namespace {

// Walks the handle's fonts, handing each one's line metrics to `take`; false when there are none
// or one fails.
template <typename Take>
bool WalkLayoutMembers(const OrbisFontHandle* handle, const OrbisFontStyle* effects, bool vertical,
                       Take&& take) {
    std::vector<s32> ids;
    FontTable* table = nullptr;
    if (handle == nullptr || effects == nullptr || !LayoutFontIds(handle, &ids, &table)) {
        return false;
    }
    bool any = false;
    for (const s32 id : ids) {
        if (id < 0) {
            continue;
        }
        // Cleared for each font, so values from the one before cannot carry over.
        float line[9] = {};
        if (MemberLineMetrics(handle, effects, table, id, vertical, line) != 0) {
            // The walk stops at the first failure, although `take` may already have seen other
            // fonts. The callers therefore use what they gathered only when the walk returns true.
            return false;
        }
        take(line, !any);
        any = true;
    }
    return any;
}

} // namespace

// Combines the horizontal metrics of the handle's fonts into one line box. Words 4 and 5 of the
// output are not written, neither on success nor on failure, so they keep what the caller put
// there.
s32 ComputeHorizontalLayout(const OrbisFontHandle* handle, const OrbisFontStyle* effects,
                            float* out) {
    const auto clear = [out] {
        for (int word : {0, 1, 2, 3, 6, 7, 8}) {
            out[word] = 0.0f;
        }
    };
    clear();
    float baseline = 0.0f;
    float descent = 0.0f;
    float wb = 0.0f;
    float wd = 0.0f;
    float left[9] = {};
    float right[9] = {};
    const bool walked =
        WalkLayoutMembers(handle, effects, false, [&](const float* line, bool first) {
            // The highest top and the deepest bottom may come from different fonts. Tops of 10 and
            // 8 with heights of 12 each give a baseline of 10, a descent of 4 and a line height of
            // 14.
            if (Raise(baseline, line[1])) {
                wb = line[6];
            }
            if (Raise(descent, line[0] - line[1])) {
                wd = line[6];
            }
            // The first member is the choice the others are measured against.
            if (first || line[2] - line[8] < left[2] - left[8]) {
                // The whole line is kept and not just the edge, so that the extra width reported
                // at the end belongs to the same font as the edge.
                std::memcpy(left, line, sizeof(left));
            }
            if (first || line[3] - line[7] < right[3] + right[7]) {
                std::memcpy(right, line, sizeof(right));
            }
        });
    if (!walked) {
        clear();
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    out[0] = baseline + descent;
    out[1] = baseline;
    out[2] = left[2];
    out[3] = right[3];
    // Each growth belongs to the font that set the baseline or the descent, and the larger of the
    // two is reported.
    out[6] = std::max(wb, wd);
    out[7] = right[7];
    // The left extra is negative towards the left and is reported with its sign turned, so -3
    // becomes 3.
    out[8] = -left[8];
    return 0;
}

// Combines the vertical metrics in the same way. Word 4 of the output is left untouched on success
// and on failure.
s32 ComputeVerticalLayout(const OrbisFontHandle* handle, const OrbisFontStyle* effects,
                          float* out) {
    const auto clear = [out] {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        out[5] = out[6] = out[7] = 0.0f;
    };
    clear();
    float m1 = 0.0f;
    float m2 = 0.0f;
    float w1 = 0.0f;
    float w2 = 0.0f;
    float m4 = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    const bool walked = WalkLayoutMembers(handle, effects, true, [&](const float* line, bool) {
        // Each column is split at the pen: a width of 28 starting at -14 gives 14 to the left and
        // 14 to the right. The widest part of each side is kept along with its growth.
        if (Raise(m1, -line[1])) {
            w1 = line[5];
        }
        if (Raise(m2, line[0] + line[1])) {
            w2 = line[5];
        }
        // A running minimum over both slant offsets. It starts at 0, so it stays at 0 when no font
        // reaches below that.
        const float m3 = std::min(m4, line[6] - line[1]);
        m4 = std::min(m3, line[0] + line[1] + line[7]);
        Raise(ascent, line[2]);
        Raise(descent, line[3]);
    });
    if (!walked) {
        clear();
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    out[0] = m2 + m1;
    out[1] = -m1;
    out[2] = ascent;
    out[3] = descent;
    out[5] = std::max(w1, w2);
    out[6] = m4 - m1;
    out[7] = -m2;
    return 0;
}

} // namespace Libraries::Font::Internal

namespace Libraries::Font::Internal {

void ClearGlyphOutputs(void* metrics, void* result) {
    if (metrics != nullptr) {
        std::memset(metrics, 0, sizeof(OrbisFontGlyphMetrics));
    }
    if (result != nullptr) {
        std::memset(result, 0, sizeof(OrbisFontRenderOutput));
    }
}

// Returns the style to render with: the handle's own, or a copy in `scratch` changed by the
// surface's style frame. The result may point to `scratch`, which must live as long as it is used,
// and the handle's style is not modified.
const OrbisFontStyle* ResolveRenderScale(const OrbisFontStyle* handle_scale,
                                         const OrbisFontRenderSurface* surface,
                                         OrbisFontStyle* scratch) {
    if (handle_scale == nullptr) {
        return nullptr;
    }
    if (surface == nullptr || (surface->styleFlag & 1) == 0 || surface->styleFrame == nullptr) {
        return handle_scale;
    }
    const auto* frame = reinterpret_cast<const OrbisFontStyleFrame*>(surface->styleFrame);
    // The frame is guest data, so its memory and magic are checked before its fields are read. A
    // bad frame is ignored and is not an error.
    if (!GuestMayRead(frame, sizeof(*frame)) || frame->magic != MagicStyleFrame) {
        return handle_scale;
    }
    *scratch = *handle_scale;
    const OrbisFontStyle& from = frame->style;
    // The flags say which groups of values the frame replaces; the others keep the handle's
    // values.
    if ((frame->flags & StyleFrameScale) != 0) {
        scratch->scale_unit = from.scale_unit;
        scratch->scale_w = from.scale_w;
        scratch->scale_h = from.scale_h;
        scratch->dpi_x = from.dpi_x == 0 ? 72 : from.dpi_x;
        scratch->dpi_y = from.dpi_y == 0 ? 72 : from.dpi_y;
    } else {
        // Without a scale from the frame, the resolution becomes 72 if either side has one and 0
        // if neither does. GetScalePixels leaves the size unchanged for both, so 12 points count
        // as 12 pixels.
        scratch->dpi_x = from.dpi_x != 0 || handle_scale->dpi_x != 0 ? 72 : 0;
        scratch->dpi_y = from.dpi_y != 0 || handle_scale->dpi_y != 0 ? 72 : 0;
    }
    if ((frame->flags & StyleFrameSlant) != 0) {
        scratch->slant_ratio = from.slant_ratio;
    }
    if ((frame->flags & StyleFrameWeight) != 0) {
        scratch->weight_x_delta = from.weight_x_delta;
        scratch->weight_y_delta = from.weight_y_delta;
    }
    return scratch;
}

namespace {

// Pens beyond this many pixels put a glyph on no surface; it keeps every product in range.
constexpr double PenLimit = 1 << 30;

// The glyph's coverage as one byte per pixel, rows top down.
std::vector<u8> CoverageOf(const FT_Bitmap& bitmap) {
    const u32 w = bitmap.width;
    const u32 h = bitmap.rows;
    // Sized in size_t, so the product of width and height is not limited to 32 bits.
    std::vector<u8> coverage(static_cast<std::size_t>(w) * h);
    if (bitmap.buffer == nullptr) {
        return {};
    }
    // The pitch is the distance between rows and may be negative. The rows are then read from the
    // end: of 3 rows, the top one starts two row lengths into the buffer.
    const std::int64_t pitch = bitmap.pitch;
    for (u32 r = 0; r < h; ++r) {
        const u8* row = bitmap.buffer +
                        (pitch >= 0 ? r * pitch : static_cast<std::int64_t>(h - 1 - r) * -pitch);
        u8* to = coverage.data() + static_cast<std::size_t>(r) * w;
        // One bit per pixel, highest bit first: column 10 is in byte 1 under the mask 0x20. Set
        // bits become full coverage.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (u32 c = 0; c < w; ++c) {
                to[c] = (row[c >> 3] & (0x80 >> (c & 7))) != 0 ? 0xFF : 0x00;
            }
        } else {
            std::memcpy(to, row, w);
        }
    }
    return coverage;
}

} // namespace

// Draws one glyph with the pen at (x, y) and reports its metrics and the area touched. The
// record's face has to be sized already. The bitmap is cut to the scissor rectangle and the
// surface, and a glyph wholly outside still succeeds with an empty area.
s32 RenderGlyphIntoSurface(FtFontRecord* record, u32 glyph_index, OrbisFontRenderSurface* surface,
                           OrbisFontGlyphMetrics* metrics, OrbisFontRenderOutput* result, float x,
                           float y) {
    // Done before the checks, so every early return leaves the outputs zeroed.
    ClearGlyphOutputs(metrics, result);
    if (metrics == nullptr || result == nullptr || surface == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    const s32 ps = surface->pixelSizeByte;
    if (surface->buffer == nullptr || surface->width <= 0 || surface->height <= 0 ||
        surface->widthByte <= 0 || (ps != 1 && ps != 4)) {
        return ORBIS_FONT_ERROR_BAD_SURFACE;
    }
    FT_Face face = SizedFace(record);
    if (face == nullptr) {
        return ORBIS_FONT_ERROR_NO_GLYPH;
    }
    // A pen that is not finite or lies too far out still gets its metrics, but nothing is drawn.
    const bool placed =
        std::isfinite(x) && std::isfinite(y) && std::abs(x) < PenLimit && std::abs(y) < PenLimit;
    // The pen is split into whole pixels, which place the bitmap, and a fraction, which FreeType
    // applies to the outline. An x of 10.25 gives 10 and 16 sixty-fourths; an x of -0.25 gives -1
    // and 48, as floor rounds down.
    const std::int64_t fx = placed ? static_cast<std::int64_t>(std::floor(x)) : 0;
    const std::int64_t fy = placed ? static_cast<std::int64_t>(std::floor(y)) : 0;
    FT_Vector delta{0, 0};
    if (placed) {
        delta.x = static_cast<FT_Pos>((x - static_cast<float>(fx)) * 64.0f);
        // Negated because the surface counts downwards and FreeType upwards.
        delta.y = -static_cast<FT_Pos>((y - static_cast<float>(fy)) * 64.0f);
    }
    if (record->shift_x != 0 || record->shift_y != 0) {
        // The record's shifts are in design units and are brought to the current size before they
        // join the fraction.
        delta.x += FixedMulRound(record->shift_x, face->size->metrics.x_scale);
        delta.y += FixedMulRound(record->shift_y, face->size->metrics.y_scale);
    }
    FT_Set_Transform(face, nullptr, &delta);
    const FT_Error error = FT_Load_Glyph(face, glyph_index,
                                         FT_LOAD_NO_HINTING | FT_LOAD_RENDER | FT_LOAD_NO_BITMAP |
                                             FT_LOAD_VERTICAL_LAYOUT);
    // Removed before the error is tested, since the transform would otherwise affect the next
    // glyph loaded from this face.
    FT_Set_Transform(face, nullptr, nullptr);
    if (error != 0 || face->glyph == nullptr) {
        return ORBIS_FONT_ERROR_NO_GLYPH;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Glyph_Metrics& m = slot->metrics;
    metrics->width = static_cast<float>(m.width) / 64.0f;
    metrics->height = static_cast<float>(m.height) / 64.0f;
    metrics->horizontal_bearing_x = static_cast<float>(m.horiBearingX) / 64.0f;
    metrics->horizontal_bearing_y = static_cast<float>(m.horiBearingY) / 64.0f;
    metrics->horizontal_advance = static_cast<float>(m.horiAdvance) / 64.0f;

    const std::vector<u8> coverage = CoverageOf(slot->bitmap);
    const std::int64_t bw = slot->bitmap.width;
    const std::int64_t bh = slot->bitmap.rows;
    const std::int64_t ox = fx + slot->bitmap_left;
    // The bitmap's top is a distance up from the baseline, so it is subtracted to get a row of the
    // surface.
    const std::int64_t oy = fy - slot->bitmap_top;
    const std::int64_t width = surface->width;
    const std::int64_t height = surface->height;
    // The scissor values come from the caller and are limited to the surface, so that later
    // offsets stay inside it.
    const std::int64_t lower_x = std::clamp<std::int64_t>(surface->sc_x0, 0, width);
    const std::int64_t lower_y = std::clamp<std::int64_t>(surface->sc_y0, 0, height);
    const std::int64_t upper_x = std::min<std::int64_t>(surface->sc_x1, width);
    const std::int64_t upper_y = std::min<std::int64_t>(surface->sc_y1, height);
    const std::int64_t sx = std::max(ox, lower_x);
    const std::int64_t sy = std::max(oy, lower_y);
    // The width is the overlap of bitmap and scissor. A bitmap of 10 columns starting at -3 on a
    // wide surface starts at 0 and keeps 7; without any overlap the maximum turns a negative width
    // into 0.
    std::int64_t w = std::max<std::int64_t>(std::min(upper_x, ox + bw) - sx, 0);
    std::int64_t h = std::max<std::int64_t>(std::min(upper_y, oy + bh) - sy, 0);
    if (!placed || coverage.empty() || lower_x >= upper_x || lower_y >= upper_y) {
        w = h = 0;
    }
    const std::int64_t row_bytes = surface->widthByte;
    const auto base = reinterpret_cast<std::uintptr_t>(surface->buffer);
    // The start is limited as well, because the result reports an address even when nothing is
    // drawn.
    const std::int64_t at_x = std::clamp<std::int64_t>(sx, 0, width);
    const std::int64_t at_y = std::clamp<std::int64_t>(sy, 0, height);
    // Every offset is below 2^31 * 2^31 + 2^31 * 4: 64 bits hold it; the end must not wrap.
    const std::uint64_t first = static_cast<std::uint64_t>(at_y * row_bytes + at_x * ps);
    if (w > 0 && h > 0) {
        // The end of the last row's pixels, not of the whole row. With rows of 400 bytes, 4-byte
        // pixels, and 6 by 3 pixels starting at column 5 and row 2, it is 4 * 400 + 11 * 4 = 1644.
        const std::uint64_t last_end =
            static_cast<std::uint64_t>((sy + h - 1) * row_bytes + (sx + w) * ps);
        std::uintptr_t end = 0;
        // The overflow test comes first, since a wrapped end would make the range check
        // meaningless. The checked range runs from the first pixel to the last and includes the
        // gaps between rows.
        if (__builtin_add_overflow(base, last_end, &end) ||
            !GuestMayWrite(reinterpret_cast<void*>(base + first), last_end - first)) {
            LOG_ERROR(Lib_Font, "INVALID_ADDR surface buffer={} bytes={}",
                      PointerText(surface->buffer), last_end);
            // The metrics were already filled in above and have to be taken back on this error.
            ClearGlyphOutputs(metrics, result);
            return ORBIS_FONT_ERROR_BAD_SURFACE;
        }
        for (std::int64_t r = 0; r < h; ++r) {
            // Surface coordinates are turned back into bitmap ones, which skips the rows and
            // columns that were cut off.
            const u8* from = coverage.data() + (sy + r - oy) * bw + (sx - ox);
            u8* to = reinterpret_cast<u8*>(base) + (sy + r) * row_bytes + sx * ps;
            if (ps == 1) {
                std::memcpy(to, from, static_cast<std::size_t>(w));
            } else {
                for (std::int64_t c = 0; c < w; ++c) {
                    // All four bytes of the pixel get the same coverage value.
                    std::memset(to + 4 * c, from[c], 4);
                }
            }
        }
    }
    result->address = reinterpret_cast<u8*>(base + first);
    result->widthByte = static_cast<u32>(surface->widthByte);
    result->pixelSizeByte = static_cast<u8>(ps);
    result->update_x = static_cast<u32>(at_x);
    result->update_y = static_cast<u32>(at_y);
    result->update_w = static_cast<u32>(w);
    result->update_h = static_cast<u32>(h);
    const float l = x + metrics->horizontal_bearing_x;
    const float r = l + metrics->width;
    const float t = y + metrics->horizontal_bearing_y;
    const float a = x + metrics->horizontal_advance;
    // Edges are moved outwards to whole pixels and then given relative to the pen. With x at 10.25
    // and a bearing of 1.5 the left edge is 11.75, so 11 - 10.25 = 0.75 is reported.
    result->bearing_x = std::floor(l) - x;
    result->bearing_y = std::ceil(t) - y;
    result->advance = std::ceil(a) - x;
    // An advance that ends on a whole pixel needs no adjustment, so the stride is the same as the
    // advance.
    if (a == std::floor(a)) {
        result->stride = result->advance;
    } else {
        const float u = std::trunc(a + std::ceil(r) - r);
        // If the glyph ends before its advance does, the stride leaves at least one pixel after
        // the rounded right edge. With x at 10.25, a at 18.75 and r at 17.5, both candidates are
        // 19 and the stride is 8.75.
        result->stride = r >= a ? u - x : std::max(u, std::ceil(r) + 1.0f) - x;
    }
    const float image_w = std::ceil(r) - std::floor(l);
    const float image_h = std::ceil(t) - std::floor(t - metrics->height);
    // Converting a float outside the range of u32 is undefined, so such sizes become 0. NaN fails
    // both comparisons and ends up as 0 too.
    result->image_width = image_w > 0 && image_w < 4294967296.0f ? static_cast<u32>(image_w) : 0;
    result->image_height = image_h > 0 && image_h < 4294967296.0f ? static_cast<u32>(image_h) : 0;
    return 0;
}

namespace {

std::mutex& SysfontRenderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const void*, u32>& SysfontRenderCounts() {
    // Allocated once and not destroyed, so the map can still be used while other static objects
    // are being torn down.
    static auto* counts = new std::unordered_map<const void*, u32>();
    return *counts;
}

template <typename F>
F SelectionSlot(const OrbisFontLibrarySelection* selection, std::size_t offset, bool own) {
    // The offset is turned into an index in the same way as when LibrarySelection fills the table.
    void* entry =
        selection->slots[(offset - offsetof(OrbisFontLibrarySelection, slots)) / sizeof(void*)];
    // Entries of the back end's own table only need to be present, while those of another table
    // must also be addresses that can be called. Null means the entry cannot be used.
    return (own ? entry != nullptr : CanCallAddress(entry)) ? reinterpret_cast<F>(entry) : nullptr;
}

} // namespace

// Renders one character for a handle: picks the font and its factor, locks the font's slot, sizes
// the face through the library's table, looks up the glyph and draws it. The slot stays locked
// until the drawing is done. The handle's own two locks are not taken here, so they are up to the
// caller.
s32 RenderCharGlyphImageCore(OrbisFontHandle* handle, u32 code, OrbisFontRenderSurface* surface,
                             OrbisFontGlyphMetrics* metrics, OrbisFontRenderOutput* result, float x,
                             float y) {
    // Used for errors before the slot is locked; after that the guard clears the outputs.
    const auto fail = [&](s32 status) {
        ClearGlyphOutputs(metrics, result);
        return status;
    };
    if (handle == nullptr) {
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    if (code == 0) {
        return fail(ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    }
    if (surface == nullptr || metrics == nullptr || result == nullptr) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    if (ReadMagic(handle) != MagicHandle) {
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    if (handle->renderer == nullptr) {
        return fail(ORBIS_FONT_ERROR_NOT_BOUND);
    }
    OrbisFontLibrary* library = handle->library;
    if (library == nullptr || !GuestMayRead(library, sizeof(*library)) ||
        library->magic != MagicLibrary) {
        return fail(ORBIS_FONT_ERROR_INVALID_HANDLE);
    }
    const OrbisFontLibrarySelection* selection = library->create_params;
    using IndexFn = s32 (*)(FtFontRecord*, u32, u32*);
    using PointsFn = s32 (*)(FtFontRecord*, u32, u32, float*, float*, float, float);
    using PixelsFn = s32 (*)(FtFontRecord*, float*, float*, float, float);
    // The back end's own table lies in host memory, where every check asks the kernel: it is
    // known, so only a table of the game's making is checked.
    const bool own = selection == LibrarySelection();
    // The table is checked as a whole before single entries are read from it.
    if (!own && !GuestMayRead(selection, sizeof(*selection))) {
        return fail(ORBIS_FONT_ERROR_FATAL);
    }
    const auto glyph_index = SelectionSlot<IndexFn>(selection, 0x78, own);
    const auto size_points = SelectionSlot<PointsFn>(selection, 0x80, own);
    const auto size_pixels = SelectionSlot<PixelsFn>(selection, 0x88, own);
    if (glyph_index == nullptr || size_points == nullptr || size_pixels == nullptr) {
        return fail(ORBIS_FONT_ERROR_FATAL);
    }
    // The low four bits of the flags choose which of a slot's lists holds the record.
    const u32 style_slot = handle->flags & 0xF;
    OrbisFontStyle scratch{};
    // Works on a local copy where needed, so a style frame on the surface applies to this call
    // only.
    const OrbisFontStyle* scale = ResolveRenderScale(&handle->render_style, surface, &scratch);
    u32 font_id = handle->font_slot;
    u32 mapped = code;
    float factor = 1.0f;
    s32 shift_y = 0;
    FontTable* table = library->external_fonts;
    if (handle->font_set != nullptr) {
        table = library->system_fonts;
        mapped = MapCodeToFontId(handle->font_set, code, 0, &font_id);
        if (mapped == 0) {
            return fail(ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
        }
        u32 tag = 0;
        std::memcpy(&tag, static_cast<const u8*>(handle->font_set) + 0x1C, 4);
        const FontState* state = FindFontState(handle);
        // Only sets with this tag, whose state was built from a font set, have a factor and shift
        // for each font.
        if (tag == FontSetTag && state != nullptr && state->from_font_set) {
            if (font_id == state->main_face_id) {
                factor = state->main_face_scale;
                shift_y = state->main_face_shift;
            } else {
                for (const FontSetMember& member : state->members) {
                    if (member.id == font_id) {
                        factor = member.scale_factor;
                        shift_y = member.shift_y;
                        break;
                    }
                }
            }
        }
    }
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_Font, Common::Log::Level::Debug)) {
        std::scoped_lock lock{SysfontRenderMutex()};
        u32& count = SysfontRenderCounts()[handle];
        const bool always = code == 0x0A || code == 0x0D || code == 0x25B3;
        // The count starts at 0 and is raised after the test, so a handle logs its first five
        // characters. The three codes above are logged each time and do not use up that number.
        if (always || count <= 4) {
            if (!always) {
                ++count;
            }
            LOG_DEBUG(Lib_Font,
                      "SysfontRender: handle={} code=U+{:04X} mapped=U+{:04X} font_id={} "
                      "scale_unit={} dpi_x={} dpi_y={} scale_w={} scale_h={} sys_scale_factor={} "
                      "shift_y_units={}",
                      PointerText(handle), code, mapped, font_id, scale->scale_unit, scale->dpi_x,
                      scale->dpi_y, scale->scale_w, scale->scale_h, factor, shift_y);
        }
    }
    if (table == nullptr || !GuestMayRead(table, sizeof(*table))) {
        return fail(ORBIS_FONT_ERROR_FATAL);
    }
    FtFontRecord* record = nullptr;
    u32 word = 0;
    FontSlot* entry =
        FindFontRecord(table, font_id, style_slot, handle->subfont_index, &record, &word);
    // From here on errors are stored in the guard's status, and its destructor releases the slot
    // and clears both outputs.
    MemberSlotGuard guard{SlotCounter(entry, style_slot) != nullptr ? entry : nullptr, style_slot,
                          word, metrics, result};
    if (record == nullptr || (word & SlotCounterOpened) == 0 || (word & SlotCounterMask) == 0) {
        guard.status = ORBIS_FONT_ERROR_FATAL;
        return guard.status;
    }
    // The record is shared by the handles using this font, so everything that depends on the
    // handle is set again for each render.
    record->vertical = (handle->flags & HandleFlagVertical) != 0 ? 1 : 0;
    record->last_handle = handle;
    record->shift_x = 0;
    record->shift_y = shift_y;
    record->second_x = 0;
    record->second_y = 0;
    // These are the style's pixel sizes without the font's factor, which is applied only to the
    // size given to the face.
    GetScalePixels(scale, &record->pixel_scale_x, &record->pixel_scale_y);
    const float w = factor * scale->scale_w;
    const float h = factor * scale->scale_h;
    // The style's unit decides the call, and a missing resolution counts as 72 for sizes in
    // points.
    const s32 sized =
        scale->scale_unit != 0
            ? size_points(record, scale->dpi_x == 0 ? 72 : scale->dpi_x,
                          scale->dpi_y == 0 ? 72 : scale->dpi_y, nullptr, nullptr, w, h)
            : size_pixels(record, nullptr, nullptr, w, h);
    if (sized != 0) {
        guard.status = ORBIS_FONT_ERROR_NO_GLYPH;
        return guard.status;
    }
    u32 index = 0;
    // Index 0 is the font's missing-glyph symbol, so it is refused even when the lookup itself
    // reports success.
    if (glyph_index(record, mapped, &index) != 0 || index == 0) {
        guard.status = ORBIS_FONT_ERROR_NO_GLYPH;
        return guard.status;
    }
    if (font_id == 10 && ((index >= 9169 && index <= 9174) || index == 9177 || index == 9178 ||
                          (index >= 9253 && index <= 9258) || index == 9261 || index == 9262)) {
        // The offset does not add up over several renders, because second_x was set to 0 above.
        record->second_x += 500;
    }
    // The drawing happens under the slot lock, since the face's size, transform and current glyph
    // would be disturbed by another handle using the same font.
    guard.status = RenderGlyphIntoSurface(record, index, surface, metrics, result, x, y);
    return guard.status;
}

} // namespace Libraries::Font::Internal

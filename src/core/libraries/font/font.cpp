/*
 * Creates and destroys font libraries and renderers, binds renderers to font handles, sets up font
 * tables and the device cache, and registers the library's exports. Records come from game memory,
 * so they are checked for access and for their magic before use. A creation takes its blocks from
 * the game's allocator, lets the selection's init finish the record, and only then hands it out; a
 * failure on the way gives the blocks back. Calls that change a library's tables or cache hold its
 * lock, and binding takes the handle lock before the render lock.
 */
#include "core/libraries/font/font.h"

#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"

namespace Libraries::Font {

namespace {

constexpr const char* LibraryName = "libSceFont";
constexpr u32 WorkSize = 0x4000;
constexpr u32 OutlineSize = 0x4000;
constexpr u32 DeviceCachePage = 0x1000;

std::string P(const void* pointer) {
    return PointerText(pointer);
}

// A creation's arguments logged; its out pointer kept only where the game may write.
template <typename T>
T** StartCreation(const char* fn, const OrbisFontMemory* memory, const void* create_params,
                  u64 edition, const char* out_name, T** out) {
    // The pointer is logged as the game passed it; only the returned value is replaced by null, so
    // callers need a single null test for both a missing and an unwritable pointer.
    FONT_LOG(Info, fn, "called");
    FONT_LOG(Debug, fn, "{}",
             FormatParams({{"memory", P(memory)},
                           {"create_params", P(create_params)},
                           {"edition", std::to_string(edition)},
                           {out_name, P(out)}}));
    return out != nullptr && !GuestMayWrite(out, sizeof(*out)) ? nullptr : out;
}

// The effective SDK version of an edition: the game's own version caps it.
u32 EditionVersion(u64 edition) {
    // The version is the upper half of the edition and the lower half is ignored. Edition
    // 0x0170000000000000 asks for 0x1700000; a game built for 0x1500000 gets 0x1500000.
    const u32 requested = static_cast<u32>(edition >> 32);
    u32 sdk = 0;
    if (Libraries::Kernel::sceKernelGetCompiledSdkVersion(&sdk) != 0) {
        sdk = 0;
    }
    // With no known SDK version the request stands uncapped. An edition of 0 gives 0 in either
    // case.
    return sdk == 0 ? requested : std::min(sdk, requested);
}

// Later versions lose bits from the bottom: 7, then 6, then 4. The ranges join without gaps from
// 0x930000 to 0x2000070, and versions outside them get 0; 0x1700000 gets 6.
u32 LibraryEditionBits(u32 version) {
    if (version >= 0x930000 && version <= 0x14FFFFF) {
        return 7;
    }
    if (version >= 0x1500000 && version <= 0x1FFFFFF) {
        return 6;
    }
    if (version >= 0x2000000 && version <= 0x2000070) {
        return 4;
    }
    return 0;
}

// Version 0, which the creation call without an edition leads to, lies outside the range.
bool RendererEdition(u32 version) {
    return version >= 0x930000 && version <= 0x24FFFFF;
}

// The order matters: the record is tested for access before its magic is read, and the interface
// before its functions are. Just the first 0x10 bytes of the interface are asked for, the allocate
// and free pointers.
bool ValidMemory(const OrbisFontMemory* memory) {
    return GuestMayRead(memory, sizeof(*memory)) && memory->magic == MagicMemory &&
           memory->iface != nullptr && GuestMayRead(memory->iface, 0x10) &&
           memory->iface->alloc != nullptr && memory->iface->free != nullptr;
}

// Writable, as its lock is taken in its own memory.
bool ValidLibrary(OrbisFontLibrary* library) {
    return GuestMayWrite(library, sizeof(*library)) && library->magic == MagicLibrary;
}

// Tests for reading only. Functions that write to the renderer's record test for writing
// themselves.
bool ValidRenderer(const OrbisFontRenderer* renderer) {
    return GuestMayRead(renderer, sizeof(*renderer)) && renderer->magic == MagicRenderer;
}

// Also used on a renderer's record, through the library's type, so both structures must keep these
// leading fields at the same offsets. The copied functions let a renderer allocate and free later
// without reading the game's interface record.
void CopyMemoryInto(u8* record, const OrbisFontMemory* memory) {
    auto* copy = reinterpret_cast<OrbisFontLibrary*>(record);
    copy->memory_magic = MagicMemory;
    copy->region_size = memory->region_size;
    copy->region_addr = memory->region_addr;
    copy->mspace_obj = memory->mspace_obj;
    copy->iface = memory->iface;
    std::memcpy(copy->iface_copy, memory->iface, sizeof(copy->iface_copy));
}

// The back end's fonts and its FreeType library go with the library, so that everything it took
// from the game's allocator is given back.
void CloseBackendFonts(OrbisFontLibrary* library) {
    const OrbisFontLibrarySelection* selection = library->create_params;
    // Without a readable selection there are no callbacks to close anything with, so the lists are
    // left as they are.
    if (selection == nullptr || !GuestMayRead(selection, sizeof(*selection))) {
        return;
    }
    for (FontTable* table : {library->system_fonts, library->external_fonts}) {
        if (table == nullptr || table->entries == nullptr) {
            continue;
        }
        for (u32 i = 0; i < table->count; ++i) {
            FontSlot& slot = table->entries[i];
            // Each slot keeps three separate record lists, numbered from 1. A list's head is
            // cleared before its records are closed, so the slot no longer leads to them.
            for (u32 kind = 1; kind <= 3; ++kind) {
                FtFontRecord** list = Internal::SlotList(&slot, kind);
                FtFontRecord* record = *list;
                *list = nullptr;
                // The step limit ends the walk even if the links in game memory form a loop.
                for (u32 steps = 0; record != nullptr && steps <= SlotCounterMask; ++steps) {
                    // The successor is read first, as the record may be gone once it has been
                    // closed.
                    FtFontRecord* next = record->next;
                    // The callback gets a lone record with a single reference, whatever count it
                    // had, so that this one close is the last.
                    record->prev = record->next = nullptr;
                    record->ref_count = 1;
                    if (CanCall(selection->close_font)) {
                        selection->close_font(record);
                    }
                    record = next;
                }
            }
        }
    }
    // The back end's own context ends after its fonts, once the records that were opened with it
    // are closed.
    if (library->backend_context != nullptr && CanCall(selection->term)) {
        selection->term(library);
    }
}

// The handle blocks the library allocated go with it: closing a font frees nothing, so these
// would otherwise stay taken in the game's heap for good. Their magic is cleared first.
void FreeListedHandles(OrbisFontLibrary* library) {
    // The list is detached under its pointer lock and walked after the release. The lock word gets
    // its old value back; it is the head entry that becomes null.
    void* head = TakePointerLock(&library->handle_list);
    auto* handle = static_cast<OrbisFontHandle*>(library->handle_list_head[0]);
    library->handle_list_head[0] = nullptr;
    ReleasePointerLock(&library->handle_list, head);
    // At most 2^20 handles are followed, so a looped list still ends.
    for (u32 steps = 0; handle != nullptr && steps < (1u << 20); ++steps) {
        // An unwritable handle ends the walk, because its link to the next one cannot be relied on
        // either.
        if (!GuestMayWrite(handle, sizeof(*handle))) {
            break;
        }
        OrbisFontHandle* next = handle->next_handle;
        // A call that checks this handle from now on finds no valid magic. Handles in memory the
        // game provided stop here; the block itself is freed just for those the library allocated.
        std::atomic_ref<u16>{handle->magic}.store(0, std::memory_order_release);
        if ((handle->flags & HandleFlagLibraryOwned) != 0) {
            CallMemoryFree(library->iface->free, library->mspace_obj, handle);
        }
        handle = next;
    }
}

} // namespace

s32 sceFontMemoryInit(OrbisFontMemory* mem_desc, void* region_addr, u32 region_size,
                      const OrbisFontMemoryInterface* iface, void* mspace_obj, void* destroy_cb,
                      void* destroy_ctx) {
    constexpr const char* Fn = "sceFontMemoryInit";
    FONT_LOG(Info, Fn, "called");
    if (mem_desc == nullptr || !GuestMayWrite(mem_desc, sizeof(*mem_desc))) {
        FONT_LOG(Error, Fn, "NULL_POINTER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"mem_desc", P(mem_desc)},
                           {"region_addr", P(region_addr)},
                           {"region_size", std::to_string(region_size)},
                           {"iface", P(iface)},
                           {"mspace_obj", P(mspace_obj)},
                           {"destroy_cb", P(destroy_cb)},
                           {"destroy_ctx", P(destroy_ctx)}}));
    // Without an interface the descriptor needs a region with an address and a size. The magic is
    // cleared first, so that a refused descriptor does not keep looking valid from an earlier use.
    if (iface == nullptr) {
        mem_desc->magic = 0;
        if (region_addr == nullptr || region_size == 0) {
            FONT_LOG(Error, Fn, "INVALID_PARAMETER");
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
    }
    *mem_desc = OrbisFontMemory{MagicMemory,
                                0,
                                region_size,
                                region_addr,
                                mspace_obj,
                                iface,
                                reinterpret_cast<FontMemoryDestroyCallback>(destroy_cb),
                                destroy_ctx,
                                0,
                                mspace_obj};
    return 0;
}

// Ends a descriptor in one of three ways: through the interface's destroy function, through the
// callback given at initialisation, or by just wiping it. The flag 0x80 takes precedence over the
// callback.
s32 sceFontMemoryTerm(OrbisFontMemory* mem_desc) {
    if (mem_desc == nullptr || !GuestMayWrite(mem_desc, sizeof(*mem_desc))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (mem_desc->magic != MagicMemory) {
        return ORBIS_FONT_ERROR_INVALID_MEMORY;
    }
    if ((mem_desc->flags & 0x80) != 0) {
        const OrbisFontMemoryInterface* iface = mem_desc->iface;
        if (iface != nullptr && GuestMayRead(iface, sizeof(*iface)) && CanCall(iface->destroy)) {
            iface->destroy(mem_desc->mspace_obj_copy, mem_desc->mspace_obj);
        }
        // Wiped after the call above, whose arguments are read from the record.
        std::memset(mem_desc, 0, sizeof(*mem_desc));
    } else if (mem_desc->destroy_cb != nullptr) {
        // Here only the magic is cleared, before the callback runs. The callback can still read
        // the other fields, and the record is not touched afterwards, so the callback may release
        // it.
        mem_desc->magic = 0;
        if (CanCall(mem_desc->destroy_cb)) {
            mem_desc->destroy_cb(mem_desc, mem_desc->mspace_obj, mem_desc->destroy_ctx);
        }
    } else {
        std::memset(mem_desc, 0, sizeof(*mem_desc));
    }
    return 0;
}

s32 sceFontCreateLibraryWithEdition(const OrbisFontMemory* memory,
                                    const OrbisFontLibrarySelection* create_params, u64 edition,
                                    OrbisFontLibrary** pLibrary) {
    constexpr const char* Fn = "sceFontCreateLibraryWithEdition";
    pLibrary = StartCreation(Fn, memory, create_params, edition, "pLibrary", pLibrary);
    // Cleared before any check, so each failure below leaves the game with a null library.
    if (pLibrary != nullptr) {
        *pLibrary = nullptr;
    }
    if (memory == nullptr) {
        FONT_LOG(Error, Fn, "NULL_POINTER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (!ValidMemory(memory)) {
        FONT_LOG(Error, Fn, "INVALID_MEMORY");
        return ORBIS_FONT_ERROR_INVALID_MEMORY;
    }
    // The selection has to be readable only up to slot_0x30, so a record that ends there is
    // accepted.
    if (pLibrary == nullptr || create_params == nullptr ||
        !GuestMayRead(create_params, offsetof(OrbisFontLibrarySelection, slot_0x30))) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // Kept in locals so that the failure paths free with the same functions and heap that
    // allocated, whatever happens to the descriptor during init.
    const FontAllocFn alloc = memory->iface->alloc;
    const FontFreeFn free = memory->iface->free;
    void* const mspace = memory->mspace_obj;
    auto* library =
        static_cast<OrbisFontLibrary*>(CallMemoryAlloc(alloc, mspace, sizeof(OrbisFontLibrary)));
    if (library == nullptr) {
        FONT_LOG(Error, Fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    void* work = CallMemoryAlloc(alloc, mspace, WorkSize);
    if (work == nullptr) {
        CallMemoryFree(free, mspace, library);
        FONT_LOG(Error, Fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    std::memset(library, 0, sizeof(*library));
    // The allocator fields and the selection are in place before init is called, since it receives
    // the library half built.
    CopyMemoryInto(reinterpret_cast<u8*>(library), memory);
    library->create_params = create_params;
    library->work_size = WorkSize;
    library->work_buffer = work;
    // Points into the library's own block, so the record must not be copied or moved. The same
    // field is the lock word for the handle list.
    library->handle_list = &library->handle_list_head;
    if (!CanCall(create_params->init)) {
        CallMemoryFree(free, mspace, work);
        CallMemoryFree(free, mspace, library);
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // The callback's own status goes back to the game unchanged; both blocks are freed first.
    if (const s32 status = create_params->init(memory, library, &library->handle_list_head);
        status != 0) {
        CallMemoryFree(free, mspace, work);
        CallMemoryFree(free, mspace, library);
        FONT_LOG(Error, Fn, "INIT_FAILED");
        return status;
    }
    // Added with an OR, so bits that init has set in the field stay.
    library->edition_flags |= LibraryEditionBits(EditionVersion(edition));
    // The magic comes after init has succeeded; until then ValidLibrary refuses the record.
    library->magic = MagicLibrary;
    *pLibrary = library;
    // The allocator may return an address that an earlier library used, so whatever state is found
    // for it is reset before being filled.
    LibraryState* state = GetLibraryState(library);
    *state = LibraryState{};
    state->memory = memory;
    state->create_params = create_params;
    state->edition = edition;
    state->mspace_obj = library->mspace_obj;
    state->alloc = alloc;
    state->free = free;
    state->work_buffer = work;
    state->work_size = WorkSize;
    return 0;
}

s32 sceFontCreateLibrary(const OrbisFontMemory* memory,
                         const OrbisFontLibrarySelection* create_params,
                         OrbisFontLibrary** pLibrary) {
    // Edition 0 gives version 0, so the library gets no edition bits here.
    return sceFontCreateLibraryWithEdition(memory, create_params, 0, pLibrary);
}

s32 sceFontDestroyLibrary(OrbisFontLibrary** pLibrary) {
    constexpr const char* Fn = "sceFontDestroyLibrary";
    if (pLibrary == nullptr || !GuestMayWrite(pLibrary, sizeof(*pLibrary))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    OrbisFontLibrary* library = *pLibrary;
    if (library == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    FONT_LOG(Info, Fn, "library destroy requested");
    FONT_LOG(Debug, Fn, "library destroy params:\n library_handle_ptr={}\n library_handle={}\n",
             fmt::ptr(pLibrary), fmt::ptr(library));
    if (!ValidLibrary(library)) {
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // The order follows what each step reads: the back end needs the font tables, and freeing the
    // handles needs the list and the allocator, both reached through the library. The library's
    // block therefore goes last, and the game's pointer is cleared after it.
    CloseBackendFonts(library);
    DestroyLibraryState(library);
    FreeListedHandles(library);
    CallMemoryFree(library->iface->free, library->mspace_obj, library);
    *pLibrary = nullptr;
    return 0;
}

// The answer comes from the state kept for the handle, not from the handle's own record.
s32 sceFontGetLibrary(OrbisFontHandle* fontHandle, OrbisFontLibrary** pLibrary) {
    if (pLibrary == nullptr || !GuestMayWrite(pLibrary, sizeof(*pLibrary))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *pLibrary = GetFontState(fontHandle)->library;
    return 0;
}

s32 sceFontCreateRendererWithEdition(const OrbisFontMemory* memory,
                                     const OrbisFontRendererSelection* create_params, u64 edition,
                                     OrbisFontRenderer** pRenderer) {
    constexpr const char* Fn = "sceFontCreateRendererWithEdition";
    pRenderer = StartCreation(Fn, memory, create_params, edition, "pRenderer", pRenderer);
    // The common way out: clears the game's pointer, logs and hands the code back. Four codes are
    // logged by name; another status, such as one returned by init, is logged as FAILED.
    const auto fail = [&](s32 code) {
        if (pRenderer != nullptr) {
            *pRenderer = nullptr;
            const u32 c = static_cast<u32>(code);
            const bool named =
                c == 0x80460001 || c == 0x80460002 || c == 0x80460003 || c == 0x80460010;
            FONT_LOG(Error, Fn, "{}", named ? ErrorName(code) : "FAILED");
        } else {
            FONT_LOG(Error, Fn, "FAILED");
        }
        return code;
    };
    // Kept apart from `fail` so that the log says INVALID_PARAMETER even when there is no usable
    // out pointer.
    if (memory == nullptr) {
        if (pRenderer != nullptr) {
            *pRenderer = nullptr;
        }
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (!ValidMemory(memory)) {
        return fail(ORBIS_FONT_ERROR_INVALID_MEMORY);
    }
    // The last pointer-sized part of the selection need not be readable; its contents are not used
    // here.
    if (create_params == nullptr || pRenderer == nullptr ||
        !GuestMayRead(create_params, sizeof(*create_params) - sizeof(void*))) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    const FontAllocFn alloc = memory->iface->alloc;
    const FontFreeFn free = memory->iface->free;
    void* const mspace = memory->mspace_obj;
    // The renderer's record must hold the core's part at least.
    const u32 size = std::max<u32>(create_params->renderer_size, sizeof(OrbisFontRenderer));
    auto* renderer = static_cast<OrbisFontRenderer*>(CallMemoryAlloc(alloc, mspace, size));
    void* outline = CallMemoryAlloc(alloc, mspace, OutlineSize);
    // Both blocks are requested before either is tested, so one of them may exist when the other
    // failed and has to go back.
    if (renderer == nullptr || outline == nullptr) {
        if (outline != nullptr) {
            CallMemoryFree(free, mspace, outline);
        }
        if (renderer != nullptr) {
            CallMemoryFree(free, mspace, renderer);
        }
        return fail(ORBIS_FONT_ERROR_ALLOCATION_FAILED);
    }
    // Just the first 16 bytes are cleared, and the fields after them are set one by one. What lies
    // past the core's part is not written here: it holds whatever the allocator left until init
    // fills it.
    std::memset(renderer, 0, 16);
    renderer->magic = MagicRenderer;
    CopyMemoryInto(reinterpret_cast<u8*>(renderer), memory);
    renderer->selection = create_params;
    renderer->reserved4 = 0;
    renderer->outline_policy_size = OutlineSize;
    renderer->outline_buffer = outline;
    renderer->outline_size = OutlineSize;
    renderer->reserved5 = 0;
    auto init = create_params->init;
    // The selection may carry a fixed marker value instead of a real address. It is swapped for
    // the built-in function before CanCall looks at it; destroying a renderer does the same for
    // term.
    if (reinterpret_cast<u64>(init) == FreeTypeRendererInitValue) {
        init = Internal::InitRenderer;
    }
    const auto give_back = [&] {
        CallMemoryFree(free, mspace, outline);
        CallMemoryFree(free, mspace, renderer);
    };
    if (!CanCall(init)) {
        give_back();
        return fail(ORBIS_FONT_ERROR_FATAL);
    }
    if (const s32 status = init(renderer); status != 0) {
        give_back();
        return fail(status);
    }
    // Set after init has succeeded, so that init cannot overwrite them. A request for 0x1700000
    // under an equal or newer SDK turns the edition on.
    const bool edition_on = RendererEdition(EditionVersion(edition));
    if (edition_on) {
        renderer->edition_flags |= 1;
    }
    renderer->edition_mode = edition_on ? 1 : 0;
    *pRenderer = renderer;
    return 0;
}

s32 sceFontCreateRenderer(const OrbisFontMemory* memory,
                          const OrbisFontRendererSelection* create_params,
                          OrbisFontRenderer** pRenderer) {
    return sceFontCreateRendererWithEdition(memory, create_params, 0, pRenderer);
}

s32 sceFontDestroyRenderer(OrbisFontRenderer** pRenderer) {
    if (pRenderer == nullptr || !GuestMayWrite(pRenderer, sizeof(*pRenderer))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    OrbisFontRenderer* renderer = *pRenderer;
    if (!ValidRenderer(renderer) || !GuestMayWrite(renderer, sizeof(*renderer))) {
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    // The selection pointer doubles as the renderer's lock: taking it yields the old value. It is
    // released as null below, so nobody finds the selection again while the renderer goes away.
    const auto* selection = static_cast<const OrbisFontRendererSelection*>(TakePointerLock(
        reinterpret_cast<void**>(const_cast<OrbisFontRendererSelection**>(&renderer->selection))));
    // Stays in force when there is no selection or no callable term. The status does not stop the
    // release: the buffers are freed and the game's pointer is cleared whatever it is.
    s32 status = ORBIS_FONT_ERROR_FATAL;
    if (selection != nullptr && GuestMayRead(selection, sizeof(*selection) - sizeof(void*))) {
        auto term = selection->term;
        if (reinterpret_cast<u64>(term) == FreeTypeRendererTermValue) {
            term = Internal::TermRenderer;
        }
        if (CanCall(term)) {
            status = term(renderer);
        }
    }
    ReleasePointerLock(
        reinterpret_cast<void**>(const_cast<OrbisFontRendererSelection**>(&renderer->selection)),
        nullptr);
    // The free function comes from the renderer's own copy. It and the heap are read out now
    // because the record that holds them is freed last, after its outline buffer.
    const auto free = reinterpret_cast<FontFreeFn>(renderer->iface_copy[1]);
    void* mspace = renderer->mspace_obj;
    if (renderer->outline_buffer != nullptr) {
        CallMemoryFree(free, mspace, renderer->outline_buffer);
    }
    CallMemoryFree(free, mspace, renderer);
    *pRenderer = nullptr;
    return status;
}

s32 sceFontBindRenderer(OrbisFontHandle* fontHandle, OrbisFontRenderer* renderer) {
    constexpr const char* Fn = "sceFontBindRenderer";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontHandle", P(fontHandle)}, {"renderer", P(renderer)}}));
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    u32 handle_word = 0;
    u32 render_word = 0;
    // The handle lock is taken before the render lock, and they are released in the opposite
    // order. Keep that order in code that needs both, or two threads can wait for each other.
    if (handle == nullptr || !Internal::AcquireHandleLock(handle, &handle_word)) {
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (!Internal::AcquireRenderLock(handle, &render_word)) {
        Internal::ReleaseHandleLock(handle, handle_word);
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    s32 result = 0;
    // Tested before the new renderer is, so a bound font answers ALREADY_BOUND even when the
    // renderer passed in is invalid.
    if (handle->renderer != nullptr) {
        result = ORBIS_FONT_ERROR_ALREADY_BOUND;
    } else if (ValidRenderer(renderer)) {
        // Binding takes a copy of the font's style for rendering. A later change to `style`
        // reaches this copy when sceFontRebindRenderer runs.
        handle->render_style = handle->style;
        handle->renderer = renderer;
    } else {
        result = ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    Internal::ReleaseRenderLock(handle, render_word);
    Internal::ReleaseHandleLock(handle, handle_word);
    if (result != 0) {
        FONT_LOG(Error, Fn, "{}", ErrorName(result));
    }
    return result;
}

s32 sceFontRebindRenderer(OrbisFontHandle* fontHandle) {
    constexpr const char* Fn = "sceFontRebindRenderer";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"fontHandle", P(fontHandle)}}));
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    if (fontHandle == nullptr) {
        FONT_LOG(Error, Fn, "NULL_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    u32 handle_word = 0;
    u32 render_word = 0;
    // The null case has returned above with its own log text; here the record is checked again
    // before its lock is touched.
    if (!GuestMayRead(handle, sizeof(*handle)) || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &handle_word)) {
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (!Internal::AcquireRenderLock(handle, &render_word)) {
        Internal::ReleaseHandleLock(handle, handle_word);
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    s32 result = 0;
    const char* message = nullptr;
    // Three outcomes: no renderer is NOT_BOUND, a bound renderer that no longer passes its check
    // is FATAL, and otherwise the style is copied afresh while the binding stays.
    if (handle->renderer == nullptr) {
        result = ORBIS_FONT_ERROR_NOT_BOUND;
        message = "NOT_BOUND_RENDERER";
    } else if (!ValidRenderer(handle->renderer)) {
        result = ORBIS_FONT_ERROR_FATAL;
        message = "FAILED";
    } else {
        handle->render_style = handle->style;
    }
    Internal::ReleaseRenderLock(handle, render_word);
    Internal::ReleaseHandleLock(handle, handle_word);
    if (message != nullptr) {
        FONT_LOG(Error, Fn, "{}", message);
    }
    return result;
}

s32 sceFontUnbindRenderer(OrbisFontHandle* fontHandle) {
    constexpr const char* Fn = "sceFontUnbindRenderer";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"fontHandle", P(fontHandle)}}));
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    u32 render_word = 0;
    // Takes just the render lock, unlike binding, which holds both.
    if (handle == nullptr || !Internal::AcquireRenderLock(handle, &render_word)) {
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (handle->renderer == nullptr) {
        Internal::ReleaseRenderLock(handle, render_word);
        FONT_LOG(Error, Fn, "NOT_BOUND");
        return ORBIS_FONT_ERROR_NOT_BOUND;
    }
    // The copied style is left behind; the next binding overwrites it.
    handle->renderer = nullptr;
    // The separate state holds its own renderer pointer, which has to be dropped as well. A handle
    // without state is fine.
    if (FontState* state = FindFontState(handle); state != nullptr) {
        state->current_renderer = nullptr;
    }
    Internal::ReleaseRenderLock(handle, render_word);
    return 0;
}

s32 sceFontRendererGetOutlineBufferSize(OrbisFontRenderer* fontRenderer, u32* size) {
    constexpr const char* Fn = "sceFontRendererGetOutlineBufferSize";
    FONT_LOG(Info, Fn, "called");
    if (size == nullptr || !GuestMayWrite(size, sizeof(*size))) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *size = 0;
    // The size is already 0 at this point, so an invalid renderer leaves the caller with 0 rather
    // than an old value.
    if (!ValidRenderer(fontRenderer)) {
        FONT_LOG(Error, Fn, "INVALID_RENDERER");
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"fontRenderer", P(fontRenderer)}, {"size", P(size)}}));
    *size = static_cast<u32>(fontRenderer->outline_size);
    return 0;
}

s32 sceFontRendererResetOutlineBuffer(OrbisFontRenderer* fontRenderer) {
    constexpr const char* Fn = "sceFontRendererResetOutlineBuffer";
    FONT_LOG(Info, Fn, "called");
    if (!ValidRenderer(fontRenderer)) {
        FONT_LOG(Error, Fn, "INVALID_RENDERER");
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"fontRenderer", P(fontRenderer)}}));
    // Clears the contents and keeps the buffer and its size. A renderer with no buffer, or one
    // that cannot be written, still counts as success.
    if (fontRenderer->outline_buffer != nullptr && fontRenderer->outline_size != 0 &&
        GuestMayWrite(fontRenderer->outline_buffer, fontRenderer->outline_size)) {
        std::memset(fontRenderer->outline_buffer, 0, fontRenderer->outline_size);
    }
    return 0;
}

s32 sceFontRendererSetOutlineBufferPolicy(OrbisFontRenderer* fontRenderer, u64 bufferPolicy,
                                          u32 basalSize, u32 limitSize) {
    constexpr const char* Fn = "sceFontRendererSetOutlineBufferPolicy";
    FONT_LOG(Info, Fn, "called");
    if (!ValidRenderer(fontRenderer) || !GuestMayWrite(fontRenderer, sizeof(*fontRenderer))) {
        FONT_LOG(Error, Fn, "INVALID_RENDERER");
        return ORBIS_FONT_ERROR_INVALID_RENDERER;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontRenderer", P(fontRenderer)},
                           {"bufferPolicy", std::to_string(bufferPolicy)},
                           {"basalSize", std::to_string(basalSize)},
                           {"limitSize", std::to_string(limitSize)}}));
    // A limit of 0 means no limit; a limit equal to the basal size is allowed.
    if (limitSize != 0 && limitSize < basalSize) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    const auto alloc = reinterpret_cast<FontAllocFn>(fontRenderer->iface_copy[0]);
    const auto free = reinterpret_cast<FontFreeFn>(fontRenderer->iface_copy[1]);
    void* mspace = fontRenderer->mspace_obj;
    if (alloc == nullptr || free == nullptr || mspace == nullptr) {
        FONT_LOG(Error, Fn, "INVALID_MEMORY");
        return ORBIS_FONT_ERROR_INVALID_MEMORY;
    }
    // The larger of the present and the basal size, cut to the limit. With 0x8000 in use, basal
    // 0x2000 and limit 0x4000, the buffer shrinks to 0x4000; with no limit it stays at 0x8000 and
    // nothing is allocated.
    const u64 current = std::max<u64>(fontRenderer->outline_size, basalSize);
    u64 wanted = limitSize != 0 && current > limitSize ? limitSize : current;
    // Reached when both the present and the basal size are 0; the size used at creation applies.
    if (wanted == 0) {
        wanted = OutlineSize;
    }
    // The sum is done in 64 bits, but the allocator takes a 32-bit size, and a cut-off value would
    // yield too small a buffer.
    if (wanted > std::numeric_limits<u32>::max()) {
        FONT_LOG(Error, Fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    if (fontRenderer->outline_buffer != nullptr && fontRenderer->outline_size == wanted) {
        return 0;
    }
    // The new buffer is taken before the old one is freed, so a failed allocation leaves the
    // renderer as it was. The old contents are not carried over.
    void* fresh = CallMemoryAlloc(alloc, mspace, static_cast<u32>(wanted));
    if (fresh == nullptr) {
        FONT_LOG(Error, Fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    if (fontRenderer->outline_buffer != nullptr) {
        CallMemoryFree(free, mspace, fontRenderer->outline_buffer);
    }
    fontRenderer->outline_buffer = fresh;
    fontRenderer->outline_size = wanted;
    return 0;
}

s32 sceFontAttachDeviceCacheBuffer(OrbisFontLibrary* library, void* buffer, u32 size) {
    constexpr const char* Fn = "sceFontAttachDeviceCacheBuffer";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams(
                 {{"library", P(library)}, {"buffer", P(buffer)}, {"size", std::to_string(size)}}));
    u32 saved = 0;
    if (!ValidLibrary(library) || !LockLibrary(library, &saved)) {
        FONT_LOG(Error, Fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // Taken inside the library lock and released before it. `fail` puts the previous pointer back,
    // so a refused call leaves an attached cache in place.
    void* previous = TakePointerLock(&library->device_cache);
    const auto fail = [&](s32 code) {
        ReleasePointerLock(&library->device_cache, previous);
        UnlockLibrary(library, saved);
        FONT_LOG(Error, Fn, "FAILED");
        return code;
    };
    if (previous != nullptr) {
        return fail(ORBIS_FONT_ERROR_DEVICE_CACHE_ATTACHED);
    }
    if (size < 0x1020) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    if (buffer != nullptr && !GuestMayWrite(buffer, size)) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    // A null buffer asks the library to allocate the block itself; a given one must be writable
    // over its full size.
    const bool allocated = buffer == nullptr;
    void* block = buffer;
    if (allocated) {
        block = CallMemoryAlloc(library->iface->alloc, library->mspace_obj, size);
        if (block == nullptr) {
            return fail(ORBIS_FONT_ERROR_ALLOCATION_FAILED);
        }
    }
    // The first page's worth of the block is not counted. A size of 0x5000 gives 4 pages and the
    // header {0x5000, 4, 0, 4, 0x1000, 0xFF8}.
    const u32 pages = (size - DeviceCachePage) / DeviceCachePage;
    const std::array<u32, 6> header{size, pages, 0, pages, DeviceCachePage, 0xFF8};
    std::memcpy(block, header.data(), sizeof(header));
    // Sizes from 0x1020 to 0x1FFF pass the first test but hold no page: 0x1800 is masked to 0x1000
    // and refused. A block allocated here is freed first.
    if ((size & ~(DeviceCachePage - 1)) == DeviceCachePage) {
        if (allocated) {
            CallMemoryFree(library->iface->free, library->mspace_obj, block);
        }
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    // Flag 1 and the state record just a block that the library allocated, together with the
    // functions to free it. A buffer from the game stays the game's own.
    if (allocated) {
        library->flags |= 1;
        LibraryState* state = GetLibraryState(library);
        state->device_cache = block;
        state->device_cache_size = size;
        state->mspace_obj = library->mspace_obj;
        state->alloc = library->iface->alloc;
        state->free = library->iface->free;
    }
    // Releasing the pointer lock with the block's address is what attaches the cache, so the
    // header is complete before others can see it.
    ReleasePointerLock(&library->device_cache, block);
    UnlockLibrary(library, saved);
    return 0;
}

s32 sceFontClearDeviceCache(OrbisFontLibrary* library) {
    u32 saved = 0;
    if (!ValidLibrary(library) || !LockLibrary(library, &saved)) {
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    void* block = TakePointerLock(&library->device_cache);
    s32 result = ORBIS_FONT_ERROR_NO_DEVICE_CACHE;
    // 0x18 bytes are the six header words. Word 3 goes back to the page count in word 1 and word 2
    // to 0, the values they have right after attaching; the pages are not touched.
    if (block != nullptr && GuestMayWrite(block, 0x18)) {
        auto* header = static_cast<u32*>(block);
        header[3] = header[1];
        header[2] = 0;
        result = 0;
    }
    ReleasePointerLock(&library->device_cache, block);
    UnlockLibrary(library, saved);
    return result;
}

namespace {

s32 SupportFonts(const char* fn, OrbisFontLibrary* library, bool external, u32 font_max,
                 u32 formats) {
    u32 saved = 0;
    if (!ValidLibrary(library) || !LockLibrary(library, &saved)) {
        FONT_LOG(Error, fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // Both kinds of table go through the same steps. Each may be set up once in a library, and a
    // second call is refused without changing the first table.
    FontTable** field = external ? &library->external_fonts : &library->system_fonts;
    if (*field != nullptr) {
        UnlockLibrary(library, saved);
        FONT_LOG(Error, fn, "ALREADY_SPECIFIED");
        return ORBIS_FONT_ERROR_ALREADY_SPECIFIED;
    }
    const u32 count = external ? font_max : SystemFontCount;
    // Sized in 64 bits: a font maximum near 2^26 would wrap the allocator's 32-bit size.
    const u64 size = u64{count} * sizeof(FontSlot) + sizeof(FontTable);
    if (size > std::numeric_limits<u32>::max()) {
        UnlockLibrary(library, saved);
        FONT_LOG(Error, fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    auto* table = static_cast<FontTable*>(
        CallMemoryAlloc(library->iface->alloc, library->mspace_obj, static_cast<u32>(size)));
    if (table == nullptr) {
        UnlockLibrary(library, saved);
        FONT_LOG(Error, fn, "ALLOCATION_FAILED");
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    // Zeroed, so the slots start with empty record lists.
    std::memset(table, 0, static_cast<std::size_t>(size));
    table->count = count;
    // The slots follow the table's header in the same block, so one free releases both. A count of
    // 0 leaves the entries null, which closing the library skips.
    table->entries = count == 0 ? nullptr : reinterpret_cast<FontSlot*>(table + 1);
    const OrbisFontLibrarySelection* selection = library->create_params;
    if (selection == nullptr ||
        !GuestMayRead(selection, offsetof(OrbisFontLibrarySelection, slot_0x30)) ||
        !CanCall(selection->support)) {
        CallMemoryFree(library->iface->free, library->mspace_obj, table);
        UnlockLibrary(library, saved);
        FONT_LOG(Error, fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // The back end is asked before the table is stored in the library. If it refuses, the table is
    // freed and the field stays null, so the game may try again. System fonts pass a fixed format
    // mask, external fonts the caller's.
    if (const s32 status = selection->support(library, external ? formats : 0x52); status != 0) {
        CallMemoryFree(library->iface->free, library->mspace_obj, table);
        UnlockLibrary(library, saved);
        FONT_LOG(Error, fn, "SUPPORT_FAILED");
        return status;
    }
    *field = table;
    // The state mirrors the table with the heap and functions it was allocated with.
    LibraryState* state = GetLibraryState(library);
    state->mspace_obj = library->mspace_obj;
    state->alloc = library->iface->alloc;
    state->free = library->iface->free;
    if (external) {
        state->external_fonts_supported = true;
        state->external_fonts = table;
        state->external_fonts_size = static_cast<u32>(size);
        state->external_font_max = font_max;
        state->external_formats = formats;
    } else {
        state->system_fonts_supported = true;
        state->system_fonts = table;
        state->system_fonts_size = SystemFontTableSize;
    }
    UnlockLibrary(library, saved);
    return 0;
}

} // namespace

s32 sceFontSupportSystemFonts(OrbisFontLibrary* library) {
    constexpr const char* Fn = "sceFontSupportSystemFonts";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"library", P(library)}}));
    // The two zeros are unused: for system fonts the slot count and the formats are fixed in
    // SupportFonts.
    return SupportFonts(Fn, library, false, 0, 0);
}

s32 sceFontSupportExternalFonts(OrbisFontLibrary* library, u32 fontMax, u32 formats) {
    constexpr const char* Fn = "sceFontSupportExternalFonts";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"library", P(library)},
                           {"fontMax", std::to_string(fontMax)},
                           {"formats", std::to_string(formats)}}));
    return SupportFonts(Fn, library, true, fontMax, formats);
}

s32 sceFontSetFontsOpenMode(OrbisFontLibrary* library, u32 openMode) {
    constexpr const char* Fn = "sceFontSetFontsOpenMode";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"library", P(library)}, {"openMode", std::to_string(openMode)}}));
    if (!ValidLibrary(library)) {
        FONT_LOG(Error, Fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // Modes 0, 1 and 2 are accepted.
    if (openMode > 2) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    return 0;
}

namespace {

#include "core/libraries/font/font_exports.inc"

// One exported function. A null body marks an export that is served by a logging stub;
// `named_by_nid` says whether the stub's log name is made from the NID.
struct ExportRow {
    const char* nid;
    const char* name;
    bool named_by_nid;
    const void* body;
};

// Takes the name from the function's own identifier, so the logged name and the registered address
// cannot drift apart.
#define ORVANE_FONT_ROW(nid, function)                                                             \
    ExportRow{nid, #function, false, reinterpret_cast<const void*>(function)},
#define ORVANE_FONT_STUB_ROW(nid, name, by_nid) ExportRow{nid, name, by_nid, nullptr},
const ExportRow ExportRows[] = {ORVANE_FONT_EXPORTS(ORVANE_FONT_ROW, ORVANE_FONT_STUB_ROW)};
#undef ORVANE_FONT_ROW
#undef ORVANE_FONT_STUB_ROW
constexpr std::size_t ExportCount = sizeof(ExportRows) / sizeof(ExportRows[0]);
// Pins the length of the list: adding or removing an export must change this number too.
static_assert(ExportCount == 229);

// A stub's log name: the console name, or "Func_" and the 64-bit value its NID encodes.
const std::string& StubName(std::size_t row) {
    // Built once, on the first call, and kept for the rest of the run, so the returned reference
    // and its c_str() stay valid. Initialising a local static is thread-safe.
    static const std::array<std::string, ExportCount> names = [] {
        std::array<std::string, ExportCount> made;
        for (std::size_t i = 0; i < ExportCount; ++i) {
            const ExportRow& r = ExportRows[i];
            // A NID that does not decode falls back to the row's name. A decoded 0x1A2B gives
            // "Func_0000000000001A2B", padded to 16 digits.
            const auto value = r.named_by_nid ? Core::AeroLib::DecodeNid(r.nid) : std::nullopt;
            made[i] = value ? fmt::format("Func_{:016X}", *value) : std::string{r.name};
        }
        return made;
    }();
    return names[row];
}

// The row is a template argument because the caller passes no index: each export gets a function
// of its own that knows which name to log.
template <std::size_t Row>
s32 Stub() {
    // Tested first, so the names are not built while the message would be dropped.
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_Font, Common::Log::Level::Error)) {
        Common::Log::FmtLogMessage(Common::Log::Class::Lib_Font, Common::Log::Level::Error,
                                   __FILE__, __LINE__, StubName(Row).c_str(), "(STUBBED) called");
    }
    // The game sees success and carries on.
    return 0;
}

template <std::size_t... Rows>
constexpr std::array<s32 (*)(), sizeof...(Rows)> MakeStubs(std::index_sequence<Rows...>) {
    return {Stub<Rows>...};
}

// A stub exists for each row, even one with a body, so that Stubs[i] belongs to ExportRows[i]
// without a second index.
constexpr auto Stubs = MakeStubs(std::make_index_sequence<ExportCount>{});

} // namespace

// Lists the exports in table order, those with a body as well as the stubs.
std::vector<ExportName> ExportNames() {
    std::vector<ExportName> names;
    for (std::size_t i = 0; i < ExportCount; ++i) {
        names.push_back({ExportRows[i].nid, StubName(i)});
    }
    return names;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    for (std::size_t i = 0; i < ExportCount; ++i) {
        // A row's own function is used when there is one and its stub otherwise, so no export is
        // registered with a null address.
        const void* body = ExportRows[i].body != nullptr ? ExportRows[i].body
                                                         : reinterpret_cast<const void*>(Stubs[i]);
        add(ExportRows[i].nid, body);
    }
}

} // namespace Libraries::Font

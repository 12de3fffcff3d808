// The texture hooks' arguments as the game could hand them over: a text job, a texture object
// and its GNF header built from the input, each pointer either aimed at the other pieces or
// taken from the input as it is (mostly unmapped). Nothing may crash, the text-job queue stays
// bounded, and an object that was given a slot is the slot's owner.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/textures.h"

// The prompt packs hear of every texture the hooks see; with no packs installed they return at
// once, which is all this program needs of them.
namespace PromptPacks {
void NoteTexture(std::uint64_t, std::uint8_t*) {}
void ForgetTexture(std::uint64_t) {}
} // namespace PromptPacks

namespace {

namespace T = Orvane::Textures;

struct alignas(16) Pieces {
    std::uint8_t job[T::Game::TextJobBytes];
    std::uint8_t object[0x80];
    std::uint8_t gnf[T::Game::GnfHeaderBytes];
    std::uint64_t surface;
};

// In guest memory, as the game's objects are: the hooks' checks then ask the memory manager, which
// knows every page's protection, as they do in the program.
Pieces& ThePieces() {
    static Pieces* pieces = [] {
        constexpr std::uint64_t bytes = (sizeof(Pieces) + 0x3FFF) & ~std::uint64_t{0x3FFF};
        Core::VAddr at = 0;
        if (Core::MemoryManager::Instance().MapMemory(&at, {.size = bytes,
                                                            .prot = Core::MemoryProt::CpuReadWrite,
                                                            .type = Core::VirtualAreaType::Flexible,
                                                            .name = "fuzz pieces"}) != 0) {
            std::abort();
        }
        return new (reinterpret_cast<void*>(at)) Pieces{};
    }();
    return *pieces;
}

void Put(std::uint8_t* at, std::uint64_t value) {
    std::memcpy(at, &value, sizeof(value));
}

std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint32_t runs = 0;
    // Slots are never retired here: start over before they run out.
    if (++runs % 20000 == 0) {
        Orvane::TexturesDetail::ResetSlots();
    }
    if (size < 1) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    Pieces& pieces = ThePieces();
    pieces = Pieces{};
    std::memcpy(&pieces, data + 1, std::min(size - 1, sizeof(pieces)));
    if ((mode & 1) != 0) {
        Put(pieces.job + T::Game::TextSurface, Address(&pieces.surface));
    }
    if ((mode & 2) != 0) {
        Put(pieces.object + T::Game::ObjectGnf, Address(pieces.gnf));
    }
    std::uint64_t job = Address(pieces.job);
    std::uint64_t object = Address(pieces.object);
    if ((mode & 4) != 0) {
        std::memcpy(&job, pieces.gnf, sizeof(job));
    }
    if ((mode & 8) != 0) {
        std::memcpy(&object, pieces.gnf + 8, sizeof(object));
    }

    T::OnTextJob(job);
    T::OnInit(object);
    if (object == Address(pieces.object)) {
        std::uint32_t slot;
        std::memcpy(&slot, pieces.object + T::Game::ObjectSlot, sizeof(slot));
        if (slot != 0 && (slot > T::LastSlot || T::Owner(T::SlotAt(slot)) != object)) {
            std::abort();
        }
        T::ImageIndex(object);
        T::CubeIndex(object);
        bool linear = false;
        T::HandleOf(pieces.object + T::Game::ObjectDescriptor, &linear);
        T::OnDestroy(object);
        if (slot != 0 && T::Owner(T::SlotAt(slot)) == object) {
            std::abort();
        }
    }
    if ((mode & 16) != 0 && T::TakeTextJobs().size() > T::TextJobLimit) {
        std::abort();
    }
    return 0;
}

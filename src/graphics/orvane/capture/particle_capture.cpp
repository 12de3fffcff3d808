/*
 * Turns the game's particle state for one frame into flat data in a slot: table copies, view
 * blocks, placement samples, items, draw entries, indexed commands and batches. Write finds the
 * tables and copies them through CopyTable, then AddSamples and Emit fill a Frame, whose
 * HeaderBlock counters serve as the next free index of their areas. Emit chooses a batch key and
 * an item builder from an emitter's fields, and NoteBatch merges neighbouring draws that share the
 * key. View blocks must be ready before the first Emit, and CloseBatch must run before
 * FlushBatches. RunState carries the batch list, the copy records and the census from one Write to
 * the next and has no lock, so calls must not overlap.
 */
#include "graphics/orvane/capture/particle_capture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/capture/capture_constants.h"
#include "graphics/orvane/capture/capture_math.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::ParticleRecords {

namespace {

using ParticleTables::LiveMask;
using Scene::Room;

// Positions in a Room. The Particles figure limits both items and indexed commands, Samples counts
// whole samples, and BoneData is in bytes.
constexpr std::size_t Particles = 23;
constexpr std::size_t Samples = 24;
constexpr std::size_t BoneData = 25;
constexpr std::uint64_t GameDataCell = 0x1C7915C;
// Counts Write calls that got as far as the census step; calls that returned early for want of
// input do not advance it.
constexpr std::uint32_t CensusFrames = 600;
// A limit for the whole run, not per frame, since the count sits in RunState.
constexpr std::uint32_t SampleLines = 32;
// The game's two table rings hold four entries each.
constexpr std::int32_t RingEntries = 4;

using Capture::Field;
using Capture::SetField;

template <typename T>
T Read(std::uint64_t address) {
    return Capture::Load<T>(address);
}

// Also used as a plain 64-bit load: several fillers pass its result straight to Put to move eight
// bytes that are not followed as an address.
std::uint64_t Ptr(std::uint64_t address) {
    return Read<std::uint64_t>(address);
}

// Little writers into slot memory and records.
template <typename T>
void Put(std::uint8_t* at, T value) {
    // Going through memcpy means the destination needs no particular alignment for T.
    std::memcpy(at, &value, sizeof(T));
}

void Copy(std::uint8_t* at, std::uint64_t from, std::size_t bytes) {
    std::memcpy(at, reinterpret_cast<const void*>(from), bytes);
}

// Rounds up to a multiple of 64 and leaves exact multiples alone: 65 becomes 128, 64 stays 64.
std::uint64_t Align64(std::uint64_t at) {
    return (at + 63) & ~std::uint64_t{63};
}

// The game keeps a texture behind an object whose +8 the texture services know it by.
std::uint32_t ImageIndexAt(std::uint64_t object) {
    return Textures::ImageIndex(object);
}

float Linear(float x) {
    return x <= 0.03928f ? x * 0.07739938f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

using Capture::Matrix;
using Capture::ReadMatrix;
using Capture::Transposed;

// The batch key of a draw.
struct Key {
    // Numbers the kind of draw within a pass. Emit hands out separate ranges per branch, so the
    // same number means different things under different passes.
    std::uint32_t sort = 0;
    // The emitter's own +0xB8 word, except that Emit replaces the value 3 with 32, 33 and 34 in
    // turn.
    std::uint32_t pass = 0;
    std::uint32_t d = 0;
    std::uint32_t c = 0;
    std::uint32_t blend = 0;
    // NoteBatch relies on this comparing all five fields: a difference in any one of them ends the
    // running batch.
    bool operator==(const Key&) const = default;
};

// A run of neighbouring draws with one key. first and count refer to draw entries when list is 0
// and to indexed commands when list is 1.
struct Batch {
    std::uint32_t sort, pass, first, count, d, c, blend, list;
};
// FlushBatches copies the vector to the slot as raw bytes, so the in-memory size must equal the
// slot's stride.
static_assert(sizeof(Batch) == BatchBytes);

// Sums indexed by the emitter's +0xB8 word, then its +0xB4 word. Emit checks both against 32 and 8
// before it adds.
struct Census {
    std::array<std::array<std::uint32_t, 8>, 32> emitters{};
    std::array<std::array<std::uint32_t, 8>, 32> particles{};
    std::uint32_t calls = 0;
};

// The game thread's own state, kept for the run.
struct RunState {
    // Shared by the error and the information line about the input, so whichever comes first is
    // the only one logged until a reset.
    bool said_input = false;
    std::uint32_t sample_lines = 0;
    // Per slot, record 0 describes the effect table copy and record 1 the owner table copy.
    // CopyTable uses them to update a slot in place instead of rewriting it.
    std::array<std::array<CopyRecord, 2>, SceneRing::SlotCount> copies{};
    Census census;
    // Lives here rather than in Frame so its storage is reused. Write has to clear it before the
    // emitter loop.
    std::vector<Batch> batches;
    MeshLookup lookup = nullptr;
    std::uint64_t game = 0;
};

RunState& Run() {
    static RunState state;
    return state;
}

// Null means the mesh is not known. The item builders and AddSample count that as a refusal and go
// on. A lookup set for tests replaces the real one entirely.
const Meshes::MeshRecord* FindMesh(std::uint64_t mesh) {
    const MeshLookup lookup = Run().lookup;
    return lookup != nullptr ? lookup(reinterpret_cast<const void*>(mesh))
                             : Meshes::Find(reinterpret_cast<const void*>(mesh));
}

// The first part's mesh of a game model, or 0.
std::uint64_t FirstMesh(std::uint64_t model) {
    const std::uint64_t parts = Ptr(model + Meshes::Game::ModelParts);
    if (parts == 0 || Read<std::uint32_t>(model + Meshes::Game::ModelPartCount) == 0) {
        return 0;
    }
    // The offset is signed and relative to the part table. Widening it with its sign before the
    // unsigned addition lets a negative offset step backwards from the table.
    const auto offset = Read<std::int32_t>(model + Meshes::Game::ModelPartOffset);
    return Ptr(parts + static_cast<std::uint64_t>(std::int64_t{offset}));
}

// The game's vertex stream names attributes by index; their byte offset sits in a 4-byte table.
std::uint32_t AttributeOffset(std::uint64_t stream, std::uint64_t index_at) {
    // The table starts at +52 with four bytes per attribute, and the offset is the third of them:
    // index 3 reads the byte at 52 + 12 + 2 = 66. An index above 15 is outside the table and
    // yields 0, the same value as an attribute at offset 0.
    const auto index = Read<std::uint8_t>(stream + index_at);
    return index > 15 ? 0 : Read<std::uint8_t>(stream + 52 + 4 * std::uint64_t{index} + 2);
}

struct Models {
    std::uint64_t begin = 0;
    std::uint32_t count = 0;
};

// The models of the emitter's group: the first group of the list matching both keys.
Models FindGroupItems(std::uint64_t group_list, std::uint32_t key_a, std::uint32_t key_b) {
    const std::uint64_t begin = Ptr(group_list + 8);
    const std::uint64_t end = Ptr(group_list + 0x10);
    // Requiring at + 8 to fit keeps a partial last pointer from being read, and a null begin gives
    // no steps at all.
    for (std::uint64_t at = begin; begin != 0 && at + 8 <= end; at += 8) {
        const std::uint64_t group = Ptr(at);
        if (group == 0 || Read<std::uint32_t>(group + 0x18) != key_a ||
            Read<std::uint32_t>(group + 0x1C) != key_b) {
            continue;
        }
        const std::uint64_t holder = Ptr(group);
        // The first group with both keys settles the search. If its holder is null or its range is
        // unusable the result is empty; later groups with the same keys are not tried.
        if (holder == 0) {
            return {};
        }
        const std::uint64_t first = Ptr(holder + 0x10);
        const std::uint64_t last = Ptr(holder + 0x18);
        if (first == 0 || last < first) {
            return {};
        }
        // The range holds 8-byte pointers, so 0x1000 to 0x1018 gives three models.
        return {first, static_cast<std::uint32_t>(
                           std::min<std::uint64_t>((last - first) / 8, 0xFFFFFFFF))};
    }
    return {};
}

// The texture index of a material's image reference: through its +0x20 object, else its +0x18.
std::uint32_t ReferenceIndex(std::uint64_t reference) {
    if (reference == 0) {
        return 0;
    }
    std::uint64_t object = Ptr(reference + 0x20);
    if (object == 0) {
        object = Ptr(reference + 0x18);
    }
    if (object == 0) {
        return 0;
    }
    // One load deeper than SourceIndex: here the object points to the texture whose +8 is looked
    // up, while SourceIndex passes the +8 of the object itself.
    const std::uint64_t texture = Ptr(object);
    return texture == 0 ? 0 : ImageIndexAt(texture + 8);
}

// An image object's source: the object at its +0x20, else the one at its +0x18.
std::uint64_t ImageSource(std::uint64_t image) {
    if (image == 0) {
        return 0;
    }
    const std::uint64_t source = Ptr(image + 0x20);
    return source != 0 ? source : Ptr(image + 0x18);
}

std::uint32_t SourceIndex(std::uint64_t image) {
    const std::uint64_t source = ImageSource(image);
    return source == 0 ? 0 : ImageIndexAt(source + 8);
}

// (+0x70, +0x68) of an image object, or zeros.
void PutImagePair(std::uint8_t* at, std::uint64_t image) {
    // All 16 bytes are written even for a null image, so nothing an earlier frame left in the slot
    // shows through.
    Put<std::uint64_t>(at, image == 0 ? 0 : Ptr(image + 0x70));
    Put<std::uint64_t>(at + 8, image == 0 ? 0 : Ptr(image + 0x68));
}

// A material with an index the game uses.
bool ValidMaterial(std::uint64_t material) {
    return material != 0 && Read<std::int32_t>(material + 0x10) >= 0;
}

// One Write call.
class Frame {
public:
    Frame(std::uint8_t* slot, const Room& room, std::uint64_t view, std::uint32_t owners)
        : base_(slot), room_(room), view_(view), owners_(owners), areas_(AreasOf(room)) {}

    // Its counts of items, entries, commands and samples are also the next free index in each
    // area. Write copies it to the header once they are final.
    HeaderBlock block{};
    // What was turned away for lack of room, in the units of the Room: items, commands and samples
    // by number, bone data by bytes. Write passes it to WantMore.
    Room missing{};
    // Two 64-byte matrices and two 8-byte words each. PrepareViewBlocks must fill them before
    // Emit, because FillItem copies from here.
    std::array<std::array<std::uint8_t, 144>, 4> view_blocks{};
    // Optional second copy of the indexed commands in host memory, under the same indices as in
    // the slot. Null when Write has no valid slot index.
    std::vector<SceneRing::DrawIndexedCommand>* host_commands = nullptr;
    // Bytes of the bone area already used, and so the offset where the next skinned sample's bones
    // go.
    std::uint32_t bone_bytes = 0;

    // Per emitter.
    struct Emitter {
        std::uint64_t description;
        std::uint64_t group_list;
        std::uint32_t value;
        // Already limited to MaxParticles by Emit; it becomes the instance count of the emitter's
        // draws.
        std::uint32_t particles;
        Models models;
    };

    void Emit(std::uint64_t emitter);
    void CloseBatch();
    void FlushBatches();
    void AddSample(std::uint64_t transform, std::uint64_t stream, std::uint64_t model,
                   std::int64_t owner, std::uint32_t kind, std::uint64_t bone_record);

private:
    // Does no range check; n must come from a successful TakeItem.
    std::uint8_t* Item(std::uint32_t n) {
        return base_ + areas_.items + std::uint64_t{ItemBytes} * n;
    }
    // Takes the next item index, or refuses it for room.
    bool TakeItem(std::uint32_t& n) {
        // Testing for equality is enough because the count starts at 0 and grows by one here
        // alone. A refusal is added to missing, so that callers which carry on after it build up
        // the full demand.
        if (block.items == room_[Particles]) {
            ++block.items_refused;
            ++missing[Particles];
            return false;
        }
        n = block.items++;
        return true;
    }
    void FillItem(std::uint8_t* item, std::uint32_t view_block, const Emitter& e);
    void MeshLink(std::uint8_t* item, const Meshes::MeshRecord& r, const Emitter& e,
                  std::uint32_t index);
    void AddItem(const Key& key, std::uint32_t view_block, const Emitter& e,
                 std::uint32_t vertices);
    void AddCommand(const Key& key, std::uint32_t n, const Meshes::MeshRecord& r,
                    std::uint64_t sub_part, std::uint32_t particles);
    void AddMeshItems(const Key& key, std::uint32_t view_block, const Emitter& e, bool filter);
    void AddMaterialItems(const Key& key, std::uint32_t view_block, const Emitter& e, char letter,
                          std::uint32_t value);
    void FillClassSix(std::uint8_t* item, std::uint64_t material);
    void FillOwned(std::uint8_t* item, std::uint64_t material, std::uint64_t model,
                   std::uint32_t value);
    void FillFlagged(std::uint8_t* item, std::uint64_t material, std::uint64_t model,
                     std::uint64_t mesh, const Emitter& e);
    void NoteBatch(const Key& key, std::uint32_t list, std::uint32_t index);

    std::uint8_t* base_;
    Room room_;
    std::uint64_t view_;
    std::uint32_t owners_;
    Areas areas_;
    // The batch being built.
    Key key_{};
    std::uint32_t list_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
};

// Writes bytes 0 to 367, the part common to all items. MeshLink and the three material fillers
// write from 368 on and do not overlap it.
void Frame::FillItem(std::uint8_t* item, std::uint32_t view_block, const Emitter& e) {
    const std::uint8_t* view = view_blocks[view_block].data();
    const std::uint64_t r = e.description;
    std::memcpy(item, view, 128);
    std::memcpy(item + 128, view, 128);
    // A description with 9 at +0xC4 gets its pair of view floats halved: (8, 6) is stored as (4,
    // 3), twice.
    const float s = Read<std::uint8_t>(r + 0xC4) == 9 ? 0.5f : 1.0f;
    float pair[2];
    std::memcpy(pair, view + 128, 8);
    for (int i = 0; i < 2; ++i) {
        Put<float>(item + 256 + 4 * i, s * pair[i]);
        Put<float>(item + 264 + 4 * i, s * pair[i]);
    }
    float nf[2];
    std::memcpy(nf, view + 136, 8);
    Put<float>(item + 272, nf[0]);
    Put<float>(item + 276, nf[1]);
    Put<float>(item + 280, nf[1] - nf[0]);
    Put<std::uint32_t>(item + 284, 0);
    Copy(item + 288, r + 0x80, 16);
    Put<std::uint64_t>(item + 304, Ptr(r + 0x90));
    Put<std::uint32_t>(item + 312, Read<std::uint32_t>(r + 0x98));
    Put<std::uint32_t>(item + 316, Read<std::uint32_t>(e.group_list + 0x60));
    Put<std::uint32_t>(item + 320, e.value);
    Put<std::uint32_t>(item + 324, e.particles);
    Put<std::uint64_t>(item + 328, 0);
    Copy(item + 336, r + 0x70, 16);
    const std::uint64_t references = Ptr(r + 0x58);
    // An index of 0 stands for no image. A reference counts only if its +8 word is not the
    // excluded value, its object's +0x20 word is 4 and that object's +0xB0 pointer is set. The
    // index is stored in either case, so old slot contents do not remain.
    for (std::uint64_t k = 0; k < 4; ++k) {
        std::uint32_t index = 0;
        const std::uint64_t reference = references == 0 ? 0 : Ptr(references + 8 * k);
        if (reference != 0 && Read<std::uint32_t>(reference + 8) != 0x811C9DC5) {
            const std::uint64_t object = Ptr(reference);
            if (object != 0 && Read<std::uint32_t>(object + 0x20) == 4) {
                const std::uint64_t p = Ptr(object + 0xB0);
                index = p == 0 ? 0 : ImageIndexAt(p + 8);
            }
        }
        Put<std::uint32_t>(item + 352 + 4 * k, index);
    }
}

// Ties an item to its mesh: vertex address, stride, layout words and bounds. The bounds start at
// 1188, just past the last of the five indices FillFlagged writes from 1168, so this and the
// material fillers may run in either order.
void Frame::MeshLink(std::uint8_t* item, const Meshes::MeshRecord& r, const Emitter& e,
                     std::uint32_t index) {
    Put<float>(item + 368, static_cast<float>(e.models.count));
    Put<float>(item + 372, static_cast<float>(index));
    Put<std::uint64_t>(item + 384, r.vertices);
    Put<std::uint32_t>(item + 408, r.stride);
    const std::uint32_t words[6] = {r.position, r.lowest_semantic, r.next_semantic,
                                    r.format20, r.format7,         r.format7_10_16};
    std::memcpy(item + 412, words, sizeof(words));
    std::memcpy(item + 1188, r.bounds.min.data(), 12);
    std::memcpy(item + 1200, r.bounds.max.data(), 12);
}

void Frame::AddItem(const Key& key, std::uint32_t view_block, const Emitter& e,
                    std::uint32_t vertices) {
    std::uint32_t n = 0;
    if (!TakeItem(n)) {
        return;
    }
    FillItem(Item(n), view_block, e);
    // Needs no room check of its own: an entry is added only after an item was taken, so entries
    // never outnumber items.
    const std::uint32_t entry = block.entries++;
    // Vertex count, instance count, first vertex, first instance. The item index rides in the
    // first instance above bit 20, leaving the low 20 bits to count instances: item 3 starts at
    // 3145728. A 32-bit word therefore has room for item indices up to 4095.
    const std::uint32_t draw[4] = {vertices, e.particles, 0, n << 20};
    std::memcpy(base_ + areas_.entries + std::uint64_t{EntryBytes} * entry, draw, sizeof(draw));
    NoteBatch(key, 0, entry);
}

void Frame::AddCommand(const Key& key, std::uint32_t n, const Meshes::MeshRecord& r,
                       std::uint64_t sub_part, std::uint32_t particles) {
    const std::uint32_t triangles = Read<std::uint16_t>(sub_part + 0x1C);
    const std::uint32_t first = Read<std::uint32_t>(sub_part + 0x20);
    // Keeps the sub-part inside the mesh's own indices: 100 triangles from index 60 need at least
    // 360. The sum is done in 64 bits so that a huge first index cannot wrap and pass.
    if (3 * std::uint64_t{triangles} + first > r.index_count) {
        ++block.items_refused;
        return;
    }
    // Commands need their own check although they share the items' figure, since one item from
    // AddMeshItems can have many sub-parts and so many commands.
    if (block.commands == room_[Particles]) {
        ++block.items_refused;
        ++missing[Particles];
        return;
    }
    const std::uint32_t c = block.commands++;
    // The sub-part's first index is relative to its mesh, so the mesh's place in the index buffer
    // is added. The vertex offset stays 0 and the last word carries the item index as in AddItem.
    const SceneRing::DrawIndexedCommand command{3 * triangles, particles, r.first_index + first, 0,
                                                n << 20};
    std::memcpy(base_ + areas_.commands + std::uint64_t{CommandBytes} * c, &command,
                sizeof(command));
    if (host_commands != nullptr && c < host_commands->size()) {
        (*host_commands)[c] = command;
    }
    NoteBatch(key, 1, c);
}

// Takes one item per model and lets all its sub-parts' commands point to it, whereas
// AddMaterialItems takes one item per sub-part because the material is part of the item.
void Frame::AddMeshItems(const Key& key, std::uint32_t view_block, const Emitter& e, bool filter) {
    for (std::uint32_t i = 0; i < e.models.count; ++i) {
        const std::uint64_t model = Ptr(e.models.begin + 8 * std::uint64_t{i});
        const std::uint64_t mesh = model == 0 ? 0 : FirstMesh(model);
        if (mesh == 0) {
            continue;
        }
        // With filter on, a mesh must have both bit 3 and bit 14 set in its flags; one of them
        // alone is not enough.
        if (filter && (Read<std::uint16_t>(mesh + 122) & 0x4008) != 0x4008) {
            continue;
        }
        const Meshes::MeshRecord* r = FindMesh(mesh);
        if (r == nullptr) {
            ++block.items_refused;
            continue;
        }
        std::uint32_t n = 0;
        // Moves on instead of stopping, so that each further model is counted as missing and the
        // next room can be sized for all of them.
        if (!TakeItem(n)) {
            continue;
        }
        FillItem(Item(n), view_block, e);
        MeshLink(Item(n), *r, e, i);
        const std::uint32_t sub_parts = Read<std::uint16_t>(mesh + 16);
        for (std::uint32_t j = 0; j < sub_parts; ++j) {
            const std::uint64_t sub_part = Ptr(mesh + 480 + 8 * std::uint64_t{j});
            if (sub_part != 0) {
                AddCommand(key, n, *r, sub_part, e.particles);
            }
        }
    }
}

// Items of the letters '[', 'O' and 'N': one per sub-part with a valid material.
void Frame::AddMaterialItems(const Key& key, std::uint32_t view_block, const Emitter& e,
                             char letter, std::uint32_t value) {
    for (std::uint32_t i = 0; i < e.models.count; ++i) {
        const std::uint64_t model = Ptr(e.models.begin + 8 * std::uint64_t{i});
        const std::uint64_t mesh = model == 0 ? 0 : FirstMesh(model);
        if (mesh == 0) {
            continue;
        }
        if (letter == 'N') {
            const auto flags = Read<std::uint16_t>(mesh + 122);
            // Bit 14 contributes 1 and bit 3 contributes 2: flags 0x4008 give kind 3, 0x0008 gives
            // 2. Only meshes whose kind equals the two-bit sort key of the description are drawn
            // for this letter.
            const std::uint32_t kind = ((flags >> 14) & 1) + 2 * ((flags >> 3) & 1);
            if (kind != key.sort) {
                continue;
            }
        }
        const Meshes::MeshRecord* r = FindMesh(mesh);
        if (r == nullptr) {
            ++block.items_refused;
            continue;
        }
        const std::uint32_t sub_parts = Read<std::uint16_t>(mesh + 16);
        for (std::uint32_t j = 0; j < sub_parts; ++j) {
            const std::uint64_t sub_part = Ptr(mesh + 480 + 8 * std::uint64_t{j});
            const std::uint64_t material = sub_part == 0 ? 0 : Ptr(sub_part + 0x10);
            // Tested before TakeItem, so a sub-part without a usable material uses up no item.
            if (!ValidMaterial(material)) {
                continue;
            }
            std::uint32_t n = 0;
            if (!TakeItem(n)) {
                continue;
            }
            std::uint8_t* item = Item(n);
            FillItem(item, view_block, e);
            MeshLink(item, *r, e, i);
            // The letter selects the material layout. Under '[' only pass 6 has one; in passes 32
            // to 34 the item keeps to the common and mesh parts.
            if (letter == 'O') {
                FillOwned(item, material, model, value);
            } else if (letter == 'N') {
                FillFlagged(item, material, model, mesh, e);
            } else if (key.pass == 6) {
                FillClassSix(item, material);
            }
            AddCommand(key, n, *r, sub_part, e.particles);
        }
    }
}

void Frame::FillClassSix(std::uint8_t* item, std::uint64_t material) {
    Copy(item + 880, material + 0x2C, 8);
    Put<std::uint32_t>(item + 888, Read<std::uint32_t>(material + 0x34));
    Put<std::uint32_t>(item + 892, 1);
    Put<std::uint64_t>(item + 896, Ptr(material + 0x50));
    Put<std::uint32_t>(item + 904, Read<std::uint32_t>(material + 0x58));
    for (int i = 0; i < 3; ++i) {
        Put<float>(item + 908 + 4 * i, 1.0f);
    }
    Put<std::uint64_t>(item + 920, 0);
    const float a = std::fabs(Read<float>(material + 0x5C));
    // The floor of 1e-6 avoids a division by zero and caps the result at a million. With a = 0.5
    // the two values are 2 and 1.125.
    Put<float>(item + 928, 1.0f / std::max(a, 1e-6f));
    Put<float>(item + 932, 1.0f / std::max(16.0f / 9.0f * a, 1e-6f));
    Copy(item + 936, material + 0x38, 16);
    Put<float>(item + 952, Read<float>(material + 0x48) / 6.0f);
    Put<float>(item + 956, 1.000292f / Read<float>(material + 0x4C));
    // Clears 960 to 1167, right up to the two texture indices written next.
    std::memset(item + 960, 0, 208);
    Put<std::uint32_t>(item + 1168, ReferenceIndex(Ptr(material + 0x20)));
    Put<std::uint32_t>(item + 1172, ReferenceIndex(Ptr(material + 0x60)));
}

void Frame::FillOwned(std::uint8_t* item, std::uint64_t material, std::uint64_t model,
                      std::uint32_t value) {
    const std::uint64_t reference = Ptr(material + 0x28);
    Put<std::uint32_t>(item + 436, ReferenceIndex(reference));
    std::memset(item + 464, 0, 384);
    PutImagePair(item + 848, reference);
    // The game keeps this word with its halves the other way round.
    const std::uint64_t word = Ptr(material + 0xBC);
    // Example: 0x1111111122222222 is stored as 0x2222222211111111.
    Put<std::uint64_t>(item + 864, (word << 32) | (word >> 32));
    // Kept in a local because two versions are stored: the material's word as it is at 872, and at
    // 1148 the word with the image bits added below.
    std::uint32_t flags = Read<std::uint32_t>(material + 0xF4);
    Put<std::uint32_t>(item + 872, flags);
    Put<std::uint32_t>(item + 876, 0);
    Copy(item + 880, view_ + 0x2F0, 16);
    for (std::uint64_t i = 0; i < 4; ++i) {
        Copy(item + 896 + 16 * i, material + 0x48 + 0x10 * i, 16);
    }
    const std::uint64_t images[4] = {Ptr(material + 0x20), Ptr(material + 0x30),
                                     Ptr(material + 0x38), Ptr(material + 0x40)};
    for (int k = 0; k < 4; ++k) {
        PutImagePair(item + 960 + 16 * k, images[k]);
    }
    Put<std::uint32_t>(item + 1024, Read<std::uint32_t>(material + 0xD8));
    Put<std::uint32_t>(item + 1028, Read<std::uint32_t>(material + 0x14));
    const float l = Read<float>(material + 0xE0);
    const float h = Read<float>(material + 0xE4);
    Put<float>(item + 1032, l);
    // Equal ends are pulled apart so the range is not empty: 0.5 and 0.5 become 0.5 and 0.5001.
    Put<float>(item + 1036, h == l ? h + 1e-4f : h);
    for (int i = 0; i < 3; ++i) {
        // Only the three colour components go through Linear. The word after the first colour, at
        // 1052, is copied unchanged.
        Put<float>(item + 1040 + 4 * i, Linear(Read<float>(material + 0x88 + 4 * i)));
        Put<float>(item + 1056 + 4 * i, Linear(Read<float>(material + 0x98 + 4 * i)));
        Put<float>(item + 1136 + 4 * i, Linear(Read<float>(material + 0xCC + 4 * i)));
    }
    Put<std::uint32_t>(item + 1052, Read<std::uint32_t>(material + 0x94));
    Copy(item + 1068, material + 0xA4, 16);
    Copy(item + 1084, material + 0xB4, 8);
    Copy(item + 1092, view_ + 0x2C0, 8);
    Put<std::uint32_t>(item + 1100, Read<std::uint32_t>(view_ + 0x2C8));
    Put<std::uint64_t>(item + 1104, Ptr(view_ + 0x2D0));
    Put<float>(item + 1112, Read<float>(view_ + 0x2D8));
    Put<float>(item + 1116, Read<float>(model + 0x234) * Read<float>(material + 0xDC));
    const float n = Read<float>(view_ + 0xD0);
    const float f = Read<float>(view_ + 0xD4);
    // The two results are the slope and offset that give reciprocal depth from a depth in -1 to 1.
    // For 1 and 100 they are -0.495 and 0.505: at -1 the sum is 1, the reciprocal of the near
    // value, and at 1 it is 0.01, that of the far one. Neither input may be 0.
    const float k = 1.0f / (2.0f * n * f);
    Put<float>(item + 1120, (n - f) * k);
    Put<float>(item + 1124, (n + f) * k);
    Put<std::uint32_t>(item + 1128, Read<std::uint32_t>(material + 0xC4));
    Put<std::uint32_t>(item + 1132, 0);
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t source = ImageSource(images[i]);
        std::uint32_t index = 0;
        if (source != 0) {
            index = ImageIndexAt(source + 8);
            if (Read<std::uint32_t>(source + 0x6C) == 4) {
                // Bits 28 to 31 mark which of the four images have 4 in their source's +0x6C word;
                // the third image sets bit 30.
                flags |= 1u << (28 + i);
            }
        }
        Put<std::uint32_t>(item + 1168 + 4 * i, index);
    }
    // Has to follow the loop above, which adds the image bits.
    Put<std::uint32_t>(item + 1148, flags);
    Put<std::uint32_t>(item + 1152, value);
    Put<std::uint32_t>(item + 1156, Read<std::uint32_t>(material + 0xE8));
    Put<std::uint64_t>(item + 1160, 0);
}

void Frame::FillFlagged(std::uint8_t* item, std::uint64_t material, std::uint64_t model,
                        std::uint64_t mesh, const Emitter& e) {
    // Three identity matrices in a row, 192 bytes: elements 0, 5, 10 and 15 of each are the
    // diagonal.
    for (int m = 0; m < 3; ++m) {
        for (int i = 0; i < 16; ++i) {
            Put<float>(item + 464 + 64 * m + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
        }
    }
    float source[8] = {0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f};
    // Picks a pair of corners: the model's, else the mesh's, else a single point at 0.5. A source
    // is passed over when the fourth float of its second corner is greater than that of its first.
    // The negated comparison also accepts a NaN there.
    if (!(Read<float>(model + 0x2FC) > Read<float>(model + 0x2EC))) {
        std::memcpy(source, reinterpret_cast<const void*>(model + 0x2E0), 32);
    } else if (!(Read<float>(mesh + 0x5C) > Read<float>(mesh + 0x4C))) {
        std::memcpy(source, reinterpret_cast<const void*>(mesh + 0x40), 32);
    }
    // The corners are stored the other way round: all four floats of the second, then three of the
    // first. The first one's fourth float goes only into the reciprocal below.
    std::memcpy(item + 656, source + 4, 16);
    std::memcpy(item + 672, source, 12);
    const float span = source[3] - source[7];
    // The default point has a span of 0 and gets 0 instead of a division; fourth floats of 5 and 3
    // give 0.5.
    Put<float>(item + 684, span > 1e-6f ? 1.0f / span : 0.0f);
    Copy(item + 880, material + 0x54, 8);
    Put<std::uint32_t>(item + 888, Read<std::uint32_t>(material + 0x5C));
    const bool clamp = (Read<std::uint8_t>(material + 0x28) & 2) != 0;
    // Without the flag bit the item gets -1, which lies outside the clamped range of 0.005 to
    // 0.995 and so cannot be mistaken for a real value.
    Put<float>(item + 892,
               clamp ? std::clamp(Read<float>(material + 0x14), 0.005f, 0.995f) : -1.0f);
    Put<std::uint64_t>(item + 896, Ptr(material + 0x60));
    Put<std::uint32_t>(item + 904, Read<std::uint32_t>(material + 0x68));
    Put<float>(item + 908, 1.0f);
    constexpr std::uint64_t Pairs[5] = {0x20, 0x80, 0x70, 0x88, 0x78};
    for (int i = 0; i < 5; ++i) {
        PutImagePair(item + 912 + 16 * i, Ptr(material + Pairs[i]));
    }
    const float g = Read<float>(e.group_list + 0x60);
    // The same word FillItem copies as raw bits, here read as a float and bent upward: 0 and 1
    // stay put, 0.5 becomes 0.9375.
    Put<float>(item + 992, 1.0f - std::pow(1.0f - g, 4.0f));
    Copy(item + 996, material + 0x2C, 8);
    Put<std::uint32_t>(item + 1004, Read<std::uint32_t>(material + 0x34));
    Put<float>(item + 1008, Read<float>(material + 0x38) / 6.0f);
    Copy(item + 1012, material + 0x3C, 16);
    Put<float>(item + 1028, Read<float>(material + 0x4C) / 6.0f);
    Put<float>(item + 1032, Read<float>(material + 0x50));
    Put<float>(item + 1036, 3.0f);
    // The same five references as in Pairs but in another order, so pair i and index i do not in
    // general belong to the same image.
    constexpr std::uint64_t Indices[5] = {0x20, 0x70, 0x78, 0x80, 0x88};
    for (int i = 0; i < 5; ++i) {
        Put<std::uint32_t>(item + 1168 + 4 * i, SourceIndex(Ptr(material + Indices[i])));
    }
}

// Storing a first index and a count works because entries and commands are each numbered one by
// one and each is noted as it is made. Entries 4 and 5 under one key become first 4, count 2; a
// change of key or list starts a new batch.
void Frame::NoteBatch(const Key& key, std::uint32_t list, std::uint32_t index) {
    if (count_ != 0 && key == key_ && list == list_) {
        ++count_;
        return;
    }
    CloseBatch();
    key_ = key;
    list_ = list;
    first_ = index;
    count_ = 1;
}

// Pushes the open batch, or does nothing if there is none. NoteBatch calls it only when the next
// batch begins, so the last one needs an extra call after the emitter loop.
void Frame::CloseBatch() {
    if (count_ == 0) {
        return;
    }
    Run().batches.push_back(
        {key_.sort, key_.pass, first_, count_, key_.d, key_.c, key_.blend, list_});
    ++block.batches;
    if (key_.pass > 31) {
        ++block.batches_passes_32_34;
    } else if (key_.pass == 6) {
        ++block.batches_class_6;
    }
    count_ = 0;
}

// The batches follow the draw commands, so they go to the slot once the commands are counted.
void Frame::FlushBatches() {
    const std::vector<Batch>& batches = Run().batches;
    // The start depends on the final command count, so no command may be added afterwards. The
    // space ends where the samples begin, and the test on at keeps that unsigned subtraction from
    // wrapping.
    const std::uint64_t at =
        Align64(areas_.commands + std::uint64_t{CommandBytes} * block.commands);
    // Never more batches than items, which the region always holds; kept within it regardless.
    const std::uint64_t fit = at >= areas_.samples ? 0 : (areas_.samples - at) / BatchBytes;
    const std::size_t n = std::min<std::uint64_t>(batches.size(), fit);
    if (n != 0) {
        std::memcpy(base_ + at, batches.data(), n * sizeof(Batch));
    }
}

void Frame::Emit(std::uint64_t emitter) {
    const std::uint64_t holder = Ptr(emitter + 0x50);
    const std::uint64_t group_holder = Ptr(emitter + 0x90);
    // Limited here once, so the instance counts and the census see the same number.
    const std::uint32_t particles = std::min(Read<std::uint32_t>(emitter + 0x24), MaxParticles);
    if (holder == 0 || group_holder == 0 || particles == 0) {
        return;
    }
    const std::uint64_t r = Ptr(holder + 0x20);
    const std::uint64_t group_list = Ptr(group_holder + 0x78);
    // Emitters stopped by these checks are left out of both the census and the not_drawn count,
    // which is for live emitters with no matching draw kind.
    if (r == 0 || group_list == 0 || Read<std::uint8_t>(r + 0xC5) == 0 ||
        (Read<std::uint8_t>(group_holder + 0x74) & 0xF) == 2) {
        return;
    }
    const std::uint32_t type = Read<std::uint32_t>(emitter + 0xB4);
    const std::uint32_t m = Read<std::uint32_t>(emitter + 0xB8);
    Census& census = Run().census;
    // Guards the census arrays only; an emitter outside them still goes on to the key choice
    // below.
    if (type < 8 && m < 32) {
        census.emitters[m][type] += 1;
        census.particles[m][type] += particles;
    }
    Emitter e{r, group_list, Read<std::uint32_t>(emitter + 0x20), particles, {}};
    const char letter = static_cast<char>(Read<std::uint8_t>(r + 0xA4));
    const std::uint32_t c3 = Read<std::uint8_t>(r + 0xC3) != 0 ? 1 : 0;
    Key key{0, m, Read<std::uint8_t>(r + 0xB7) != 0 ? 1u : 0u,
            Read<std::uint8_t>(r + 0xB6) != 0 ? 1u : 0u, Read<std::uint8_t>(r + 0xB8)};
    auto models = [&] {
        // Called only in branches that draw models, because it walks the group list. It must run
        // before the item builders, which read e.models.
        e.models = FindGroupItems(group_list, Read<std::uint32_t>(emitter + 0x98),
                                  Read<std::uint32_t>(holder + 0x28));
    };
    if (m == 3) {
        key.d = key.c = 1;
        auto three = [&](auto&& one) {
            // Passes 32, 33 and 34 use view blocks 1, 2 and 3; the other branches use block 0. As
            // the pass changes at each step, one emitter yields at least one batch per pass that
            // draws anything.
            for (std::uint32_t t = 0; t < 3; ++t) {
                key.pass = 32 + t;
                one(t + 1);
            }
        };
        if (type == 1 || type == 2) {
            // The first type takes sort 0 or 1 and the second 3 or 4, which leaves 2 for meshes
            // and 5 to 7 for the letters. Their vertex counts are 4 and 10.
            key.sort = type == 1 ? c3 : 3 + c3;
            three([&](std::uint32_t view) { AddItem(key, view, e, type == 1 ? 4 : 10); });
            return;
        }
        if (type == 3) {
            key.sort = 2;
            models();
            three([&](std::uint32_t view) { AddMeshItems(key, view, e, false); });
            return;
        }
        if (type == 4 && (letter == 'N' || letter == '[' || letter == 'O')) {
            key.sort = letter == 'N' ? 5 : letter == '[' ? 6 : 7;
            models();
            three([&](std::uint32_t view) {
                // 'N' is passed on as '[' here, which skips both its kind test and FillFlagged.
                // Only 'O' keeps its own layout, and key.pass reaches its item as the value at
                // 1152.
                AddMaterialItems(key, view, e, letter == 'O' ? 'O' : '[', key.pass);
            });
            return;
        }
    } else if (m == 6) {
        if (type == 1 || type == 2) {
            // Gives 4 or 5 for type 1 and 6 or 7 for type 2. Letter 'N' uses 0 to 3, meshes 8 or 9
            // and '[' 10, so the numbers in this pass do not collide.
            key.sort = 2 * type + 2 + c3;
            AddItem(key, 0, e, type == 1 ? 4 : 10);
            return;
        }
        if (type == 3) {
            key.sort = 8 + c3;
            models();
            AddMeshItems(key, 0, e, true);
            return;
        }
        if (type == 4 && letter == '[') {
            key.sort = 10;
            models();
            AddMaterialItems(key, 0, e, '[', 0);
            return;
        }
        if (type == 4 && letter == 'N') {
            key.sort = Read<std::uint32_t>(r + 0xA8) & 3;
            models();
            AddMaterialItems(key, 0, e, 'N', 0);
            return;
        }
    } else {
        // The key is below 12 when there is one, and 12 means none. Adding 12 or 24 therefore
        // keeps the types apart: key 5 becomes 5, 17 or 29. Letter 'O' has 36 to itself.
        const std::uint32_t sort = ItemSortKey(m, r);
        if (sort != 12) {
            if (type == 4 && letter == 'O' && m <= 17) {
                key.sort = 36;
                models();
                AddMaterialItems(key, 0, e, 'O', key.pass);
                return;
            }
            if (type == 1 || type == 2) {
                key.sort = sort + (type == 1 ? 0 : 12);
                AddItem(key, 0, e, type == 1 ? 4 : 10);
                return;
            }
            if (type == 3) {
                key.sort = sort + 24;
                models();
                AddMeshItems(key, 0, e, true);
                return;
            }
        }
    }
    // Reached by any combination that matched no branch above.
    ++block.not_drawn;
}

void Frame::AddSample(std::uint64_t transform, std::uint64_t stream, std::uint64_t model,
                      std::int64_t owner, std::uint32_t kind, std::uint64_t bone_record) {
    const std::uint32_t vertices = Read<std::uint32_t>(stream + 0x20);
    // Such a sample is dropped without being counted as refused. The owner may be negative because
    // callers compute it by subtraction.
    if (vertices == 0 || owner < 0 || owner >= owners_) {
        return;
    }
    // Steps back from the stream to the mesh that contains it, since meshes are looked up by their
    // own address.
    const Meshes::MeshRecord* r = FindMesh(stream - Meshes::Game::MeshStream);
    std::uint64_t skin_stream = 0;
    std::uint64_t bone_data = 0;
    std::uint32_t bones = 0;
    if (bone_record != 0) {
        skin_stream = Ptr(bone_record);
        bone_data = Ptr(bone_record + 8);
        bones = Read<std::uint32_t>(bone_record + 16);
        // An incomplete bone record is treated as no bones at all, so the mesh is still sampled,
        // only unskinned.
        if (skin_stream == 0 || bone_data == 0 || bones == 0) {
            skin_stream = bone_data = 0;
            bones = 0;
        }
    }
    const std::uint32_t stride = Read<std::uint32_t>(stream + 24);
    const std::uint32_t skin_stride = bones != 0 ? Read<std::uint32_t>(skin_stream + 24) : 0;
    // Both streams must fit in the stored buffers: 1000 vertices of 32 bytes need 32000. The
    // products are 64-bit so they cannot wrap. This refusal adds nothing to missing, as more room
    // would not help.
    if (r == nullptr || std::uint64_t{vertices} * stride > r->vertex_bytes ||
        (bones != 0 && (r->skin == 0 || std::uint64_t{vertices} * skin_stride > r->skin_bytes))) {
        ++block.samples_refused;
        return;
    }
    const std::uint64_t data = std::uint64_t{BoneBytes} * bones;
    if (block.samples == room_[Samples]) {
        ++block.samples_refused;
        ++missing[Samples];
        return;
    }
    if (bone_bytes + data > room_[BoneData]) {
        ++block.samples_refused;
        // Asks for bytes, not samples, and stops at the largest 32-bit value instead of wrapping.
        missing[BoneData] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(missing[BoneData] + data, 0xFFFFFFFF));
        return;
    }
    RunState& run = Run();
    if (run.sample_lines < SampleLines) {
        ++run.sample_lines;
        LOG_INFO(Render_Vulkan,
                 "Orvane particles: mesh {:#x} places particles: emitter {} of {}, {} vertices of "
                 "{} bytes, kind {}, {} bones",
                 stream, owner, owners_, vertices, stride, kind, bones);
    }
    // The index is taken only after the last check, so a refused sample leaves no gap.
    std::uint8_t* sample = base_ + areas_.samples + std::uint64_t{SampleBytes} * block.samples++;
    // Later writes skip some fields, above all the skin ones of an unskinned mesh, and those have
    // to read as 0.
    std::memset(sample, 0, SampleBytes);
    Copy(sample, transform, 48);
    Put<std::uint32_t>(sample + 48, vertices);
    Put<std::uint32_t>(sample + 52, Read<std::uint32_t>(model + Meshes::Game::ModelPartCount));
    Put<std::uint32_t>(sample + 64, stride);
    if (bones != 0) {
        // Bone count in the upper half, skin stride in the lower: 40 bones with a stride of 8 give
        // 2621448. The limit of 65535 keeps the count within its 16 bits.
        Put<std::uint32_t>(sample + 68,
                           (std::min<std::uint32_t>(bones, 65535) << 16) | skin_stride);
        Put<std::uint32_t>(sample + 88, AttributeOffset(skin_stream, 37));
        Put<std::uint32_t>(sample + 92, AttributeOffset(skin_stream, 43));
        Put<std::uint64_t>(sample + 120, r->skin);
    }
    Put<std::uint32_t>(sample + 80, AttributeOffset(stream, 36));
    Put<std::uint32_t>(sample + 84, AttributeOffset(stream, 38));
    Put<std::uint32_t>(sample + 96, static_cast<std::uint32_t>(owner));
    Put<std::uint32_t>(sample + 100, kind);
    Put<std::uint64_t>(sample + 112, r->vertices);
    // An offset from the start of the slot, not an address. Without bones it merely names the next
    // free place, and the bone count of 0 shows that nothing is there.
    const std::uint64_t bones_at = areas_.bones + bone_bytes;
    Put<std::uint64_t>(sample + 128, bones_at);
    if (bones != 0) {
        Copy(base_ + bones_at, bone_data, data);
        bone_bytes += static_cast<std::uint32_t>(data);
    }
}

void LogCensus(const Census& census, const HeaderBlock& block) {
    std::string items;
    for (std::uint32_t m = 0; m < 32; ++m) {
        for (std::uint32_t k = 0; k < 8; ++k) {
            const std::uint32_t count = census.emitters[m][k];
            if (count != 0) {
                // Emitters per counted call, then particles per emitter: 1200 emitters with 6000
                // particles over 600 calls print as 2.0x5. The figures from block below cover the
                // latest call alone.
                items += fmt::format(" m{}k{}:{:.1f}x{:.0f}", m, k,
                                     static_cast<double>(count) / CensusFrames,
                                     static_cast<double>(census.particles[m][k]) / count);
            }
        }
    }
    const ParticleTables::CensusCounters counters = ParticleTables::ReadCensus();
    LOG_INFO(Render_Vulkan,
             "Orvane particles: items per frame x instances:{}; {} live descriptions, {} curves "
             "made, {} curves from loaded textures, {} meshes place particles, {} refused",
             items, block.descriptions_copied, counters.emitters_appended, counters.emitters_gone,
             block.samples, block.samples_refused);
}

void WriteBlock(Scene::Header& header, const HeaderBlock& block) {
    SetField(header, HeaderBlockAt, block);
}

// The table data of ring entry e: the buffer object's +0x28 record's +0x10.
std::uint64_t TableData(std::uint64_t system, std::uint64_t array, std::int32_t e) {
    // A null at either step gives 0, which Write takes as missing input.
    const std::uint64_t object = Ptr(system + array + 8 * static_cast<std::uint64_t>(e));
    const std::uint64_t record = object == 0 ? 0 : Ptr(object + 0x28);
    return record == 0 ? 0 : Ptr(record + 0x10);
}

void ViewBlockA(std::uint8_t* at, std::uint64_t y, const Scene::Header& header) {
    Copy(at, y + 0x2C0, 16);
    const float a = Read<float>(y + 0x2D0);
    const float b = Read<float>(y + 0x2D4);
    const float c = Read<float>(y + 0x2D8);
    float d[3];
    for (int i = 0; i < 3; ++i) {
        d[i] = a * Read<float>(y + 0x50 + 4 * i) + b * Read<float>(y + 0x60 + 4 * i) +
               c * Read<float>(y + 0x70 + 4 * i);
    }
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) {
        // A zero vector stays zero instead of being divided by its length.
        Put<float>(at + 16 + 4 * i, length == 0.0f ? 0.0f : d[i] / length);
    }
    Put<float>(at + 28, 0.0f);
    Copy(at + 32, y + 0x2E0, 16);
    const auto point_lights = Field<std::uint32_t>(header, Capture::HeaderAt::PointLights);
    // Limited to 10, and 0 whenever the header holds no point lights, whatever the view says.
    Put<std::uint32_t>(at + 48,
                       point_lights != 0 ? std::min(Read<std::uint32_t>(y + 0x388), 10u) : 0u);
    std::memset(at + 52, 0, 12);
}

void ViewBlockB(std::uint8_t* at, std::uint64_t y) {
    const float n = Read<float>(y + 0xD0);
    const float f = Read<float>(y + 0xD4);
    const float k = 1.0f / (2.0f * n * f);
    const float far_plane = Read<float>(y + 0x38C);
    Put<float>(at + 0, (n - f) * k);
    Put<float>(at + 4, (n + f) * k);
    Put<float>(at + 8, n);
    Put<float>(at + 12, 1.0f / (far_plane - n));
    Copy(at + 16, y + 0x390, 16);
    Put<float>(at + 32, Read<float>(y + 0x3A0));
    Put<float>(at + 36, 0.1f * Read<float>(y + 0x3A4));
    Put<float>(at + 40, far_plane - n);
    Put<float>(at + 44, 0.0f);
    Put<std::uint64_t>(at + 48, Ptr(y + 0x40));
    Put<std::uint32_t>(at + 56, Read<std::uint32_t>(y + 0x48));
    Put<float>(at + 60, 1.0f);
    // Reciprocals of elements 0 and 5, the first two diagonal ones, of the matrix that starts at
    // +0x50.
    Put<float>(at + 64, 1.0f / Read<float>(y + 0x50));
    Put<float>(at + 68, 1.0f / Read<float>(y + 0x64));
    Put<float>(at + 72, (n - f) * k);
    Put<float>(at + 76, (n + f) * k);
    const Matrix a = ReadMatrix(y + 0x300);
    const Matrix s = ReadMatrix(y + 0x340);
    // The order of the factors matters: swapping them gives a different matrix.
    const Matrix p = Capture::Multiply(s, a);
    std::memcpy(at + 80, p.data(), 64);
}

// The live effect descriptions, packed in the order of the world's 64 entries.
void CopyDescriptions(std::uint8_t* base, std::uint64_t w, std::uint64_t descriptions,
                      HeaderBlock& block) {
    for (std::uint64_t i = 0; i < MaxDescriptions; ++i) {
        const std::uint64_t entry = w + 0x3244 + 80 * i;
        if (Read<std::uint32_t>(entry + 8) == 0) {
            continue;
        }
        const std::uint32_t index = Read<std::uint32_t>(entry);
        const std::uint32_t j = block.descriptions_copied++;
        // Packing loses the entry's own index, so it is kept in a parallel list: if only two
        // entries are live, with indices 7 and 2, they land in places 0 and 1 and the list reads
        // 7, 2.
        Put<std::uint32_t>(base + DescriptionIndicesAt + 4 * std::uint64_t{j}, index);
        Copy(base + DescriptionsAt + std::uint64_t{DescriptionBytes} * j,
             descriptions + std::uint64_t{DescriptionBytes} * index, DescriptionBytes);
    }
}

// Meshes that place particles: the frame graph's entries, then the effects' attachments.
void AddSamples(Frame& frame, std::uint64_t manager, std::uint64_t frame_graph) {
    const std::uint64_t placing = frame_graph == 0 ? 0 : Ptr(frame_graph + 0xBF0);
    const std::uint32_t placing_count = placing == 0 ? 0 : Read<std::uint32_t>(frame_graph + 0xBF8);
    const std::uint64_t bone_table = placing == 0 ? 0 : Ptr(frame_graph + 0xBD8);
    for (std::uint64_t i = 0; i < placing_count; ++i) {
        const std::uint64_t entry = placing + 80 * i;
        const std::uint64_t stream = Ptr(entry + 0x30);
        const std::uint64_t model = Ptr(entry + 0x38);
        if (stream == 0 || model == 0) {
            continue;
        }
        const auto bone_index = Read<std::int32_t>(entry + 0x40);
        // A negative index or a missing table means the mesh has no bones. Records are 32 bytes
        // apart.
        const std::uint64_t bone_record =
            bone_index < 0 || bone_table == 0 ? 0 : bone_table + 32 * std::uint64_t(bone_index);
        // Widened to 64 bits first, so a byte larger than the word gives a negative owner, which
        // AddSample drops.
        const std::int64_t owner =
            std::int64_t{Read<std::int32_t>(entry + 0x44)} - Read<std::uint8_t>(entry + 0x48);
        frame.AddSample(entry, stream, model, owner, Read<std::uint8_t>(entry + 0x49), bone_record);
    }
    static constexpr float Identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const std::uint64_t first_instance = Ptr(manager + 0xA8);
    const std::uint64_t last_instance = Ptr(manager + 0xB0);
    for (std::uint64_t at = first_instance; at != 0 && at + 8 <= last_instance; at += 8) {
        const std::uint64_t instance = Ptr(at);
        if (instance == 0) {
            continue;
        }
        const auto flags = Read<std::uint8_t>(instance + 0x4A);
        const std::uint64_t x = Ptr(instance + 0x20);
        const std::uint64_t attachments = x == 0 ? 0 : Ptr(x + 0x78);
        // Skips instances with no flags at all as well as those with bit 3 or bit 4 set.
        if (flags == 0 || (flags & 0x18) != 0 || attachments == 0) {
            continue;
        }
        const std::uint64_t last = Ptr(attachments + 0x10);
        for (std::uint64_t a = Ptr(attachments + 8); a != 0 && a + 8 <= last; a += 8) {
            const std::uint64_t attachment = Ptr(a);
            if (attachment == 0 || Read<std::uint8_t>(attachment + 0x10) != 0) {
                continue;
            }
            const std::uint32_t kind = Read<std::uint32_t>(attachment + 0x14);
            const std::uint64_t model = Ptr(attachment + 8);
            const std::uint64_t mesh =
                (kind == 1 || kind == 3) && model != 0 ? FirstMesh(model) : 0;
            if (mesh == 0) {
                continue;
            }
            bool placed = false;
            for (std::uint64_t i = 0; i < placing_count && !placed; ++i) {
                // A model the frame graph already lists is not added a second time. The search
                // compares models only, so it also matches entries the loop above passed over for
                // a null stream.
                placed = Ptr(placing + 80 * i + 0x38) == model;
            }
            if (placed) {
                continue;
            }
            const std::int64_t owner = std::int64_t{Read<std::uint32_t>(x + 0x6C)} -
                                       Read<std::uint32_t>(attachment + 0x18);
            // Attachments bring no transform here, so the identity rows stand in; AddSample reads
            // them like the first 48 bytes of a frame graph entry.
            frame.AddSample(reinterpret_cast<std::uint64_t>(Identity),
                            mesh + Meshes::Game::MeshStream, model, owner, kind, 0);
        }
    }
}

// The view blocks items carry: two transposed matrices, then two view words.
void PrepareViewBlocks(Frame& frame, std::uint64_t y) {
    // Block 0 serves the ordinary passes and blocks 1 to 3 the passes 32 to 34. The matrices
    // differ between blocks, while the two words after them are the same in all four.
    static constexpr std::uint64_t Pairs[4][2] = {
        {0x00, 0x50}, {0x140, 0x200}, {0x180, 0x240}, {0x1C0, 0x280}};
    for (int b = 0; b < 4; ++b) {
        std::uint8_t* view = frame.view_blocks[b].data();
        const Matrix first = Transposed(ReadMatrix(y + Pairs[b][0]));
        const Matrix second = Transposed(ReadMatrix(y + Pairs[b][1]));
        std::memcpy(view, first.data(), 64);
        std::memcpy(view + 64, second.data(), 64);
        Put<std::uint64_t>(view + 128, Ptr(y + 0x2F0));
        Put<std::uint64_t>(view + 136, Ptr(y + 0xD0));
    }
}

} // namespace

// Items and draw entries share one region, with entries starting after the full room for items
// rather than after the items used. FlushBatches depends on the samples area coming after the
// commands.
Areas AreasOf(const Room& room) {
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    Areas areas{};
    areas.items = arrays.particles;
    areas.entries = arrays.particles + std::uint64_t{ItemBytes} * room[Particles];
    areas.commands = arrays.particle_extras;
    areas.samples = arrays.particle_meshes;
    areas.bones = arrays.particle_palette;
    areas.end = arrays.screen_runs;
    return areas;
}

// Brings a slot's copy of a table up to date while touching as little slot memory as it can. A set
// bit in record.masks means that block of the slot may hold data. The record is trusted only if
// slot, generation and size all match; otherwise the whole table is copied and the record starts
// afresh.
void CopyTable(std::uint8_t* to, const std::uint8_t* from, std::uint64_t bytes, std::uint32_t slot,
               std::uint32_t generation, const LiveMask* live, CopyRecord& record) {
    constexpr std::uint64_t Block = ParticleTables::BlockBytes;
    const bool known =
        record.slot == slot && record.generation == generation && record.bytes == bytes;
    if (!known) {
        std::memcpy(to, from, bytes);
        record.slot = slot;
        record.generation = generation;
        record.bytes = bytes;
        if (live != nullptr) {
            record.masks = *live;
        } else {
            // With no live mask every block the masks can describe counts as filled, a partial
            // last one included, so later calls will clear those that turn empty.
            record.masks.fill(0);
            const std::uint64_t blocks = (bytes + Block - 1) / Block;
            for (std::uint64_t k = 0; k < blocks && k < 64 * record.masks.size(); ++k) {
                record.masks[k / 64] |= std::uint64_t{1} << (k % 64);
            }
        }
        return;
    }
    if (live != nullptr) {
        for (std::size_t w = 0; w < record.masks.size(); ++w) {
            const std::uint64_t copy = (*live)[w];
            // Blocks filled last time but no longer live must be zeroed. With old mask 0110 and
            // live mask 1100, blocks 2 and 3 are copied and block 1 is cleared.
            const std::uint64_t clear = record.masks[w] & ~copy;
            for (std::uint64_t bits = copy | clear; bits != 0; bits &= bits - 1) {
                const std::uint64_t bit = std::countr_zero(bits);
                // One mask word spans 64 blocks, and 4096 matches that for blocks of 64 bytes: bit
                // 2 of word 1 is at 4224. The two constants have to change together.
                const std::uint64_t offset = 4096 * w + Block * bit;
                // This path handles whole blocks only, which is why Write asks for an owner count
                // divisible by 8 before it passes a mask.
                if (offset + Block > bytes) {
                    continue;
                }
                if ((copy >> bit) & 1) {
                    std::memcpy(to + offset, from + offset, Block);
                } else {
                    std::memset(to + offset, 0, Block);
                }
            }
            record.masks[w] = copy;
        }
        return;
    }
    const std::uint64_t whole = bytes / Block;
    static constexpr std::uint8_t Zero[Block] = {};
    for (std::uint64_t k = 0; k < whole && k < 64 * record.masks.size(); ++k) {
        const std::uint64_t offset = Block * k;
        std::uint64_t& word = record.masks[k / 64];
        const std::uint64_t bit = std::uint64_t{1} << (k % 64);
        // Without a mask the source itself is scanned. A zero block costs a write only if the
        // slot's copy was marked as filled.
        if (std::memcmp(from + offset, Zero, Block) != 0) {
            std::memcpy(to + offset, from + offset, Block);
            word |= bit;
        } else if ((word & bit) != 0) {
            std::memset(to + offset, 0, Block);
            word &= ~bit;
        }
    }
    const std::uint64_t tail = whole * Block;
    // The bytes after the last whole block have no reliance on the masks and are copied on each
    // such call.
    if (tail < bytes) {
        std::memcpy(to + tail, from + tail, bytes - tail);
    }
}

std::uint32_t ItemSortKey(std::uint32_t m, std::uint64_t description) {
    const std::uint32_t c3 = Read<std::uint8_t>(description + 0xC3) != 0 ? 1 : 0;
    // Two flags make 0 to 3, and the cases below spread that over 0 to 11. The result 12 means no
    // key, and Emit needs real keys to stay below 12 for its offsets.
    const std::uint32_t b = c3 + 2 * (Read<std::uint8_t>(description + 0xC2) != 0 ? 1 : 0);
    switch (m) {
    case 0:
    case 1:
    case 10:
    case 11:
    case 18:
    case 19:
    case 20:
        return b;
    case 14:
    case 15:
        return b | 4;
    case 12:
    case 16:
        return 8 + c3;
    case 13:
    case 17:
        return 10 + c3;
    default:
        return 12;
    }
}

void SetGame(std::uint64_t base) {
    Run().game = base;
}

void Write(std::uint64_t manager, std::uint64_t frame_graph, std::uint64_t slot,
           Scene::Header& header) {
    if (manager == 0 || slot == 0) {
        return;
    }
    const std::uint64_t core = Ptr(manager + 8);
    const std::uint64_t list = core == 0 ? 0 : Ptr(core + 0x10);
    const std::uint64_t y = core == 0 ? 0 : Ptr(core + 0x18);
    const std::uint64_t v = core == 0 ? 0 : Ptr(core + 0x40);
    const std::uint64_t w = v == 0 ? 0 : Ptr(v + 0x2C0);
    // Leaves the header untouched, unlike the later input check, which does write a block with
    // no_input set.
    if (list == 0 || y == 0 || v == 0 || w == 0) {
        return;
    }
    RunState& run = Run();
    auto* base = reinterpret_cast<std::uint8_t*>(slot);
    const Room room = header.room;
    const std::uint32_t slot_index = SceneRing::WritingSlot();
    std::vector<SceneRing::DrawIndexedCommand>* host = nullptr;
    if (slot_index < SceneRing::SlotCount) {
        host = &SceneRing::SlotLists(slot_index).particles;
        // Sized to the full room, so a command that fits the slot also fits here. The size is not
        // the number of commands written; block.commands is.
        host->resize(room[Particles]);
    }

    const std::uint32_t owners = Read<std::uint32_t>(v + 0x16C);
    const std::uint32_t effects = Read<std::uint32_t>(v + 0x170);
    const std::uint32_t capacity = Read<std::uint32_t>(v + 0x168);
    Frame frame(base, room, y, owners);
    frame.host_commands = host;
    HeaderBlock& block = frame.block;
    block.library_generation = ParticleTables::ZeroingGeneration();
    const std::uint64_t descriptions_holder = Ptr(w + 0x30D0);
    const std::uint64_t descriptions =
        descriptions_holder == 0 ? 0 : Ptr(descriptions_holder + 0x10);
    const std::uint64_t second_holder = Ptr(w + 0x3108);
    block.descriptions = descriptions;
    block.second_world = second_holder == 0 ? 0 : Ptr(second_holder + 0x10);
    block.world_value = Ptr(w + 0x31D8);
    block.game_data = run.game == 0 ? 0 : Hooks::Running(run.game, GameDataCell);

    // The entry the game finished last, and its tables.
    const std::uint64_t ring = Ptr(v + 0x6F8);
    const std::uint64_t constants = Ptr(v + 0x728);
    std::int32_t e = -1;
    std::int32_t entries = 0;
    if (ring != 0 && constants != 0) {
        entries = Read<std::int32_t>(ring + 4);
        // An entry count outside 1 to 4 leaves e at -1, which ends in the no-input path and also
        // rules out a modulo by zero.
        if (entries >= 1 && entries <= RingEntries) {
            const std::int64_t current = Read<std::int32_t>(ring);
            // One entry back from the current one, wrapping round: current 0 of 4 gives 3. The
            // second addition and modulo bring a negative remainder back into range.
            e = static_cast<std::int32_t>((((current + entries - 1) % entries) + entries) %
                                          entries);
        }
    }
    const std::uint64_t effect_data = e < 0 ? 0 : TableData(v, 0x300, e);
    const std::uint64_t owner_data = e < 0 ? 0 : TableData(v, 0x320, e);
    // Checked before anything is copied, because the copy sizes below come straight from these two
    // counts.
    if (effect_data == 0 || owner_data == 0 || effects > MaxEffects || owners > MaxOwners) {
        block.no_input = 1;
        WriteBlock(header, block);
        if (!run.said_input) {
            run.said_input = true;
            LOG_ERROR(Render_Vulkan,
                      "Orvane particles: the input does not fit: effects {:#x} ({} bytes), owners "
                      "{:#x} ({})",
                      effect_data, std::uint64_t{effects} * 192, owner_data, owners);
        }
        return;
    }
    block.capacity_bytes = std::uint64_t{capacity} * 64;
    block.owner_bytes = std::uint64_t{owners} * 128;
    block.owner_count = owners;
    block.pool_size = Read<std::uint32_t>(constants + 0x5B8);
    block.live_effects = Read<std::uint16_t>(v + 0x404);

    // The two tables.
    const std::uint64_t effect_bytes = std::uint64_t{effects} * 192;
    const std::uint64_t owner_bytes = std::uint64_t{owners} * 8;
    ParticleTables::Tracker snapshot;
    std::uint32_t sequence = 0;
    // The masks may be used only if the snapshot is undamaged and describes the very two tables
    // chosen above. An owner takes 8 bytes, so a multiple of 8 owners fills whole 64-byte blocks.
    // Failing this, CopyTable compares the contents itself.
    const bool sparse = ParticleTables::ReadSnapshot(snapshot, sequence) && snapshot.damage == 0 &&
                        snapshot.effect_table == effect_data &&
                        snapshot.owner_table == owner_data && owners % 8 == 0;
    const std::uint32_t generation = SceneRing::WritingGeneration();
    if (slot_index < SceneRing::SlotCount) {
        auto& records = run.copies[slot_index];
        CopyTable(base + EffectTableAt, reinterpret_cast<const std::uint8_t*>(effect_data),
                  effect_bytes, slot_index, generation, sparse ? &snapshot.effect_live : nullptr,
                  records[0]);
        CopyTable(base + OwnerTableAt, reinterpret_cast<const std::uint8_t*>(owner_data),
                  owner_bytes, slot_index, generation, sparse ? &snapshot.owner_live : nullptr,
                  records[1]);
    } else {
        // With no valid slot index there is no copy record to go by, so both tables are copied
        // whole.
        std::memcpy(base + EffectTableAt, reinterpret_cast<const void*>(effect_data), effect_bytes);
        std::memcpy(base + OwnerTableAt, reinterpret_cast<const void*>(owner_data), owner_bytes);
    }

    // The limit bounds the copy on the next line, which takes its length from a game value.
    const std::uint32_t words = std::min(Read<std::uint32_t>(constants + 0x700), MaxConstantWords);
    Copy(base + ConstantWordsAt, constants + 0x500, 4 * std::size_t{words});
    if (!run.said_input) {
        run.said_input = true;
        LOG_INFO(Render_Vulkan,
                 "Orvane particles: capacity {} particles, {} objects, {} effect bytes; pool {}, "
                 "{} live effects, slot {} of {}, {} constant words",
                 capacity, owners, effect_bytes, block.pool_size, block.live_effects, e, entries,
                 words);
    }

    ViewBlockA(base + ViewBlockAAt, y, header);
    ViewBlockB(base + ViewBlockBAt, y);
    if (Read<std::uint8_t>(w + 0x4600) != 0 && descriptions != 0) {
        CopyDescriptions(base, w, descriptions, block);
    }
    AddSamples(frame, manager, frame_graph);
    // Must come before the emitter loop: FillItem copies these blocks into the items as they are
    // made.
    PrepareViewBlocks(frame, y);

    // The list outlives the call, so without this the previous frame's batches would be written
    // again.
    run.batches.clear();
    const std::uint64_t emitters = Ptr(list + 8);
    const std::uint32_t emitter_count = emitters == 0 ? 0 : Read<std::uint32_t>(list + 0x20);
    for (std::uint64_t i = 0; i < emitter_count; ++i) {
        const std::uint64_t emitter = Ptr(emitters + 8 * i);
        if (emitter != 0) {
            frame.Emit(emitter);
        }
    }
    // These two calls are tied to this order and to the end of the loop: the open batch must be in
    // the list, and the command count final, before the list is placed.
    frame.CloseBatch();
    frame.FlushBatches();

    Census& census = run.census;
    if (++census.calls == CensusFrames) {
        LogCensus(census, block);
        census = Census{};
    }

    // Comes after all the counting, since the header receives a copy of the block.
    WriteBlock(header, block);
    Room written{};
    // One figure sizes both areas, so the larger need is reported: 10 items with 25 commands ask
    // for 25.
    written[Particles] = std::max(block.items, block.commands);
    written[Samples] = block.samples;
    written[BoneData] = frame.bone_bytes;
    header.missing_total += SceneRing::WantMore(header.room, written, frame.missing);
}

void SetMeshLookupForTests(MeshLookup lookup) {
    Run().lookup = lookup;
}

void ResetForTests() {
    RunState& run = Run();
    // The lookup and the game address are set from outside, so they survive; copy records, census
    // and log limits start over.
    const MeshLookup lookup = run.lookup;
    const std::uint64_t game = run.game;
    run = RunState{};
    run.lookup = lookup;
    run.game = game;
}

} // namespace Orvane::ParticleRecords

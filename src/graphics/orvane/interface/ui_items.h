// Every interface draw item of the game runs through RunItem on the game's draw thread: its
// kind is found by its virtual table, the port's reader for that kind writes interface item
// records around the game's own draw operation, and the game objects the new records name are
// copied into the item block right after the item ran. The screen drawing's copy and the
// targets' resolve are hooked to write their records too. Everything here runs on the draw
// thread, unlocked.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_records.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::UiItems {

using Reader = void (*)(std::uint64_t item);

struct ItemKind {
    std::uint64_t table; // running address of the game's virtual table
    Reader before;       // null: nothing to read
    Reader after;
};

// The float argument registers the game called the draw operation with, kept whole.
using Vector = float __attribute__((vector_size(16)));
using FloatArguments = std::array<Vector, 8>;

// Two words returned in rax:rdx.
struct Answer {
    std::uint64_t rax;
    std::uint64_t rdx;
};

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
// In place of the draw thread's call of the item's draw operation. `mark`: the photo mode's
// interface is hidden and the gesture window's drawing wrote this item.
void RunItem(std::uint64_t item, std::uint8_t mark);
// The same with the float registers passed on to the draw operation; its answer is returned.
Answer RunItemWith(std::uint64_t item, std::uint8_t mark, const FloatArguments& floats);
// The same for an item whose virtual table the game has loaded already.
Answer RunItemOf(std::uint64_t item, std::uint64_t table, std::uint8_t mark,
                 const FloatArguments& floats);

// The frame's records so far.
std::span<const UiCapture::Item> Records();
// Empties the records and the block store and re-arms the frame's target choice.
void Reset();

// The game's load base (0 before Install).
std::uint64_t GameBase();
// A game address (as linked) at its running place.
std::uint64_t Game(std::uint64_t address);
// A running address as linked when it lies in the game's image; else unchanged.
std::uint64_t AsLinked(std::uint64_t running);
// The kind table, sorted by virtual table.
std::span<const ItemKind> Kinds();
// The kinds reported as not read so far.
std::uint32_t UnreadKinds();
// Items not run because their virtual table or draw operation cannot be read.
std::uint64_t ItemsNotRun();

// The call hooks' bodies.
void OnScreenCopy(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
void OnResolve(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);

// The frame's interface target: chosen once per frame by whatever runs first; the slot is the
// item's arena slot or the draw slot.
void ChooseTarget(std::uint32_t slot);
std::uint64_t FrameTarget();
// The slot the draw thread draws: (current + 2) mod 3.
std::uint32_t DrawSlot();
// The first for the three slots whose arena holds the item; the draw slot when none does.
std::uint32_t SlotOfItem(std::uint64_t item);
// The first float argument of the item being run (the scale some draws take).
float CurrentScale();

// Shared operations of the readers.
std::uint64_t TargetOfKind(std::uint32_t kind);
std::uint32_t GameBlendWord();
void CopyStreams(UiCapture::Item& record, std::uint64_t list);
void CopyRecord(std::uint64_t source, std::uint64_t destination, std::uint32_t blend);
// The 16 normalised weights of a blur of this amount.
std::array<float, 16> BlurWeights(float amount);
void BlurPass(std::uint64_t source, std::uint64_t destination, bool horizontal,
              std::uint64_t second, float amount, float mix);
void ScreenCopy(std::uint64_t source, std::uint32_t mode, float amount);
void Resolve();
void FillMaterialRecord(UiCapture::Item& record, std::uint64_t shader_set, std::uint64_t technique,
                        std::uint32_t flag, std::uint64_t buffer_table, std::uint64_t index_object,
                        std::uint64_t texture_object);
void ReadVertexStreams(std::uint64_t shader, std::uint64_t constants, UiCapture::Item& record);
std::uint64_t TextureOf(std::uint64_t binding);
void LogOnce(const char* subject, std::uint64_t value);
// A target's texture and sampler into the record's first or second pair: only a target with
// memory and an image descriptor has them.
void TextureOfTarget(UiCapture::Item& record, std::uint64_t target, bool second = false);
void MeshConstants(std::uint64_t item, UiCapture::Item& record, float scale);

// The readers of the kind table.
void ReadMaterialDraw(std::uint64_t item);
void FlushHeldCopy(std::uint64_t item);
void ReadPreparedMesh(std::uint64_t item);
void ReadTintedMesh(std::uint64_t item);
void ReadFlaggedMesh(std::uint64_t item);
void ReadTableMesh(std::uint64_t item);
void FillKindTarget(std::uint64_t item);
void CopyKindTarget(std::uint64_t item);
void BlurKindTarget(std::uint64_t item);
void SelectKindTarget(std::uint64_t item);
void BlendKindTarget(std::uint64_t item);
void DrawItemQuad(std::uint64_t item);
void CopyItemTarget(std::uint64_t item);
void DrawPalette(std::uint64_t item);

// The kind table's three lists as linked: the interface items, the game-shader meshes and the
// target and quad draws.
struct LinkedKind {
    std::uint64_t table;
    Reader before;
    Reader after;
};
std::span<const LinkedKind> ItemList();
std::span<const LinkedKind> MeshList();
std::span<const LinkedKind> TargetList();

// Where the readers find the fields they use in the game's objects.
namespace Layout {
// A render-target object.
constexpr std::uint64_t TargetMemory = 8;
constexpr std::uint64_t TargetWidth = 20;
constexpr std::uint64_t TargetHeight = 22;
constexpr std::uint64_t TargetTexture = 48;
constexpr std::uint64_t TargetImageWord = 60;
constexpr std::uint64_t TargetSampler = 80;
constexpr std::uint64_t TargetBytes = 80;
constexpr std::uint32_t DescriptorBytes = 32;
constexpr std::uint32_t SamplerBytes = 16;

// A material draw item and its element, skin and technique.
constexpr std::uint64_t MaterialElement = 24;
constexpr std::uint64_t MaterialFirstIndex = 32;
constexpr std::uint64_t MaterialCount = 36;
constexpr std::uint64_t MaterialConstants = 40;
constexpr std::uint64_t MaterialAlphaMode = 48;
constexpr std::uint64_t MaterialAlphaReference = 52;
constexpr std::uint64_t MaterialSkin = 64;
constexpr std::uint64_t MaterialColours = 80; // 80 bytes, to the mix
constexpr std::uint64_t MaterialTransform = 144;
constexpr std::uint64_t MaterialMix = 160;
constexpr std::uint64_t MaterialDepthPair = 164;
constexpr std::uint64_t MaterialSecondPair = 172;
constexpr std::uint64_t ElementType = 0x00;
constexpr std::uint64_t ElementFlag = 0x04;
constexpr std::uint64_t ElementBlend = 0x08;
constexpr std::uint64_t ElementShaderSet = 0x10;
constexpr std::uint64_t ElementTechnique = 0x18;
constexpr std::uint64_t ElementShader = 0x20;
constexpr std::uint64_t ElementBindings = 0x28; // two
constexpr std::uint64_t ElementIndices = 0x38;
constexpr std::uint64_t ElementDepthTexture = 0x40;
constexpr std::uint64_t SkinMatrices = 0x00;
constexpr std::uint64_t SkinCount = 0x08;
constexpr std::uint64_t TechniqueBlend = 0x30;
constexpr std::uint64_t TechniqueFunction = 0x38;
constexpr std::uint64_t TechniqueTransform = 0x40;

// A shader's (or technique's) input list and a buffer table.
constexpr std::uint64_t InputCount = 56;
constexpr std::uint64_t InputList = 104;
constexpr std::uint64_t InputSlots = 632;
constexpr std::uint64_t TableCount = 28;
constexpr std::uint64_t TableEmpty = 16;
constexpr std::uint64_t TableSlots = 55;
constexpr std::uint64_t TableDescriptors = 100;
// Tables with more entries than this are read this far.
constexpr std::uint32_t MaxTableEntries = 64;

// An index object.
constexpr std::uint64_t IndexData = 0;
constexpr std::uint64_t IndexWide = 24;

// A game-shader mesh item and its mesh.
constexpr std::uint64_t MeshItemMesh = 8;
constexpr std::uint64_t MeshItemFlags = 16;
constexpr std::uint64_t MeshItemIndex = 24;
constexpr std::uint64_t MeshItemTransform = 32;
constexpr std::uint64_t MeshItemColour = 96;
constexpr std::uint64_t MeshItemOutline = 112;
constexpr std::uint64_t MeshItemOutlineWidth = 128;
constexpr std::uint64_t MeshItemShading = 132;
constexpr std::uint64_t MeshItemPair = 136;
constexpr std::uint64_t MeshItemTintScale = 144;
constexpr std::uint64_t MeshItemAlphaMode = 148;
constexpr std::uint64_t MeshItemAlphaReference = 152;
constexpr std::uint64_t MeshItemTint = 184; // two u64
constexpr std::uint64_t MeshShaderSet = 0x00;
constexpr std::uint64_t MeshTechnique = 0x08;
constexpr std::uint64_t MeshFlag = 0x10;
constexpr std::uint64_t MeshQuads = 0x14;
constexpr std::uint64_t MeshBufferTable = 0x18;
constexpr std::uint64_t MeshIndices = 0x20;
constexpr std::uint64_t MeshTexture = 0x28;
constexpr std::uint64_t MeshTintTexture = 168;
// The game's mesh, technique and texture tables of the table meshes.
constexpr std::uint64_t TableMeshes = 0x1F26F00;
constexpr std::uint64_t TableTechniques = 0x1F26F80;
constexpr std::uint64_t TableTextures = 0x1F27000;
constexpr std::uint32_t TableMeshCount = 15;
} // namespace Layout

// Game values and objects, as linked.
namespace GameAddress {
constexpr std::uint64_t CurrentSlot = 0x1F21BAC;
constexpr std::uint64_t ArenaStarts = 0x1F21BF0;
constexpr std::uint64_t ArenaUsed = 0x1F21C08;
constexpr std::uint64_t ScreenSlots = 0x1F26C90;
constexpr std::uint64_t ScreenTarget = 0x1F26358;
constexpr std::uint64_t BackTarget = 0x1F315A8;
constexpr std::uint64_t WorkTargets = 0x1EFC058;
constexpr std::uint64_t WorkTargetBytes = 280;
constexpr std::uint64_t PingPong = 0x1EFC5E0;
constexpr std::uint64_t CopyTarget1620 = 0x1F25D18;
constexpr std::uint64_t OtherCopyTarget = 0x1F26D48;
constexpr std::uint64_t ResolveTarget = 0x1F26B60;
constexpr std::uint64_t ShaderSets = 0x1EFBEE0;
constexpr std::uint64_t Techniques = 0x1EFBF20;
constexpr std::uint64_t BlendIndex = 0x1F585F0;
constexpr std::uint64_t BlendStates = 0x1F3E1E0;
constexpr std::uint64_t BlendStateBytes = 0xCFF8;
constexpr std::uint64_t QuadStreams = 0x1F2624C;
constexpr std::uint64_t BlurStreams = 0x1EFBDCC;
constexpr std::uint64_t FillStreams = 0x1EFBCA4;
constexpr std::uint64_t SlotFlags = 0x1F21BB0;
constexpr std::uint64_t SlotWords[] = {0x1F21BB4, 0x1F21BC0, 0x1F21BCC, 0x1F21BD8};
constexpr std::uint64_t FogPair = 0x1EFC5D8;
constexpr std::uint64_t BlurMix = 0x1EFBC82;
constexpr std::uint64_t Exponential = 0x17F6980;
constexpr std::uint64_t DefaultTexture = 0x1F58600;
constexpr std::uint64_t ResolveCurves = 0x1EFBFC0;
constexpr std::uint64_t HeldTarget = 0x1EFBC78;
constexpr std::uint64_t PhotoObject = 0x1EED278;
constexpr std::uint64_t PhotoFilter = 0x1EE31C8;
constexpr std::uint64_t Palettes = 0x1EE31E0;
constexpr std::uint64_t PaletteStride = 8224;
constexpr std::uint32_t PaletteBytes = 8192;
constexpr std::uint64_t PaletteTarget = 0x1F26C80;
constexpr std::uint64_t PaletteTargetOn = 0x1F26CB8;
constexpr std::uint64_t PrepareMesh = 0x1511400;
constexpr std::uint64_t ShadingCode = 0x15165C0;
constexpr std::uint64_t SkipTechniqueTransform = 0x17B6E00;
constexpr std::uint64_t ResolveReturn = 0x84D6CB;
} // namespace GameAddress

// The reported texture bindings and material types; for tests.
std::uint32_t LoggedOnce();
// Items whose records a reader left out because a game object could not be read or a game
// index lay outside its table.
std::uint64_t ReaderDrops();
// Every list, counter and hold back to the start of a run, without a game; for tests.
void ResetForTests();

} // namespace Orvane::UiItems

// Between the item machinery and the readers.
namespace Orvane::UiItemsDetail {
// Before each reader runs: what it writes is kept unless a read fails.
void StartReading();
void ResetReaders();
} // namespace Orvane::UiItemsDetail

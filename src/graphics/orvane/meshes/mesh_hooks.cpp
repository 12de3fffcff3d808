/*
 * Feeds the mesh cache from two places in the game's code: the builder is wrapped so AfterBuild
 * passes on the finished model, and the unload is hooked so BeforeUnload passes on the model about
 * to go.
 */
#include "graphics/orvane/meshes/mesh_hooks.h"

#include <cstring>

#include "common/logging/log.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/meshes/meshes.h"

namespace Orvane::Meshes {

namespace {

constexpr Hooks::Place Builder = Hooks::Prologue(0x1447990);
constexpr Hooks::Place Unload = Hooks::Prologue(0x1451980);

void AfterBuild(std::uint32_t, const Hooks::WrapArguments*, std::uint64_t model) {
    OnBuilt(reinterpret_cast<const void*>(model));
}

// rsi holds the address of a model pointer, not the model, so it is read through once, with a null
// test at both levels.
void BeforeUnload(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    if (registers->rsi == 0) {
        return;
    }
    std::uint64_t model;
    std::memcpy(&model, reinterpret_cast<const void*>(registers->rsi), sizeof(model));
    if (model != 0) {
        OnUnload(reinterpret_cast<const void*>(model));
    }
}

} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    const bool built = Hooks::Went(Hooks::Wrap(base, Builder, generator, capacity, &AfterBuild, 0));
    const bool unload =
        Hooks::Went(Hooks::Hook(base, Unload, generator, capacity, &BeforeUnload, 0));
    // Both installs have been tried by now, so a failed builder does not skip the unload.
    if (built && unload) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "Orvane: the mesh builder or unload is not the expected code");
    return false;
}

} // namespace Orvane::Meshes

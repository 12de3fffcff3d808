/*
 * Runs real Lua with its heap in mapped guest memory, so that tests have compiled prototypes at
 * guest addresses. The constructor maps one region and hands Lua an allocator that only moves
 * forward through it; Run compiles and executes source and records its prototypes, and Prototype
 * looks one up by global name. ScriptFunction writes source for a function with chosen line
 * numbers and instruction count.
 */
#include "graphics/hooks/fixes/lua_scripts.h"

#include <cstring>
#include <stdexcept>

#include "core/memory.h"

namespace OrvaneTest {

namespace {
constexpr std::uint64_t ArenaBytes = 64ull << 20;

// Inner functions go in before the one that holds them, so a chunk's own prototype comes last.
void Collect(std::uint64_t proto, std::vector<std::uint64_t>& out) {
    const auto count = Field<std::int32_t>(proto, Lua52::ProtoNestedCount);
    const auto nested = Field<std::uint64_t>(proto, Lua52::ProtoNested);
    for (std::int32_t i = 0; i < count; ++i) {
        Collect(Field<std::uint64_t>(nested, 8 * i), out);
    }
    out.push_back(proto);
}
} // namespace

GuestLua::GuestLua() {
    Core::VAddr out = 0;
    if (Core::MemoryManager::Instance().MapMemory(&out, {.size = ArenaBytes,
                                                         .prot = Core::MemoryProt::CpuReadWrite,
                                                         .type = Core::VirtualAreaType::Code,
                                                         .name = "lua"}) != 0) {
        throw std::runtime_error("no guest memory for Lua");
    }
    arena = reinterpret_cast<std::uint8_t*>(out);
    state = lua_newstate(&GuestLua::Allocate, this);
    luaL_openlibs(state);
}

GuestLua::~GuestLua() {
    // Closing the state still visits objects in the arena, so the region is unmapped only
    // afterwards.
    lua_close(state);
    Core::MemoryManager::Instance().UnmapMemory(reinterpret_cast<Core::VAddr>(arena), ArenaBytes);
}

void* GuestLua::Allocate(void* self, void* block, std::size_t old_size, std::size_t new_size) {
    auto* lua = static_cast<GuestLua*>(self);
    if (new_size == 0) {
        return nullptr; // the arena goes whole with the state
    }
    const std::uint64_t at = (lua->used + 15) & ~std::uint64_t{15};
    if (at + new_size > ArenaBytes) {
        return nullptr;
    }
    lua->used = at + new_size;
    void* fresh = lua->arena + at;
    // Without a block, Lua passes a type tag in old_size, so it is a length only here.
    if (block != nullptr) {
        std::memcpy(fresh, block, std::min(old_size, new_size));
    }
    return fresh;
}

std::string GuestLua::Run(const std::string& source) {
    if (luaL_loadstring(state, source.c_str()) != LUA_OK) {
        std::string error = lua_tostring(state, -1);
        lua_pop(state, 1);
        return error;
    }
    const auto* closure = static_cast<const std::uint8_t*>(lua_topointer(state, -1));
    // Done before the call because lua_pcall pops the closure; a chunk that then fails stays
    // listed.
    Collect(Field<std::uint64_t>(reinterpret_cast<std::uint64_t>(closure), Lua52::ClosureProto),
            loaded);
    if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
        std::string error = lua_tostring(state, -1);
        lua_pop(state, 1);
        return error;
    }
    return {};
}

std::uint64_t GuestLua::Prototype(const char* global) {
    lua_getglobal(state, global);
    const auto closure = reinterpret_cast<std::uint64_t>(lua_topointer(state, -1));
    lua_pop(state, 1);
    return closure == 0 ? 0 : Field<std::uint64_t>(closure, Lua52::ClosureProto);
}

std::string ScriptFunction(const std::string& name, int first, int last, int count,
                           const std::vector<Piece>& pieces, const std::string& zero) {
    std::string body = "local a = " + zero;
    const std::string filler = " a = " + zero;
    int next = 1; // instructions so far
    for (const Piece& p : pieces) {
        // Instruction p.offset of the piece is to land on p.at: at 10 with offset 2, the piece
        // starts at 8. Pieces must come in ascending order, since next never goes back.
        for (; next < p.at - p.offset; ++next) {
            body += filler;
        }
        body += " " + p.code;
        next += p.length;
    }
    // Leaves one for the return Lua appends: a count of 5 without pieces is the local, three
    // fillers and the return.
    for (; next < count - 1; ++next) {
        body += filler;
    }
    std::string text(static_cast<std::size_t>(first - 1), '\n');
    text += "function " + name + "()\n" + body;
    text += std::string(static_cast<std::size_t>(last - first - 1), '\n');
    text += "end\n";
    return text;
}

} // namespace OrvaneTest

// Real Lua 5.2 states for the script timers' tests, their memory taken from guest memory (the
// unit checks every record it reads against the guest memory map), and script functions made to
// the game's line numbers, instruction counts and instruction positions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace OrvaneTest {

class GuestLua {
public:
    GuestLua();
    ~GuestLua();
    GuestLua(const GuestLua&) = delete;
    GuestLua& operator=(const GuestLua&) = delete;
    lua_State* State() const {
        return state;
    }
    // Runs a chunk; returns the error text, empty on success.
    std::string Run(const std::string& source);
    // The prototype of a global Lua function.
    std::uint64_t Prototype(const char* global);
    // Every prototype made so far by Run, nested ones first (as a loader meets them).
    const std::vector<std::uint64_t>& Loaded() const {
        return loaded;
    }

private:
    static void* Allocate(void* self, void* block, std::size_t old_size, std::size_t new_size);
    std::uint8_t* arena = nullptr;
    std::uint64_t used = 0;
    lua_State* state = nullptr;
    std::vector<std::uint64_t> loaded;
};

// A piece of a function's body and where one of its instructions must land.
struct Piece {
    std::string code;
    int length; // instructions it compiles to
    int offset; // which of them
    int at;     // its index in the function
};

// "function name() local a = <zero> <fillers> pieces... end", starting on line `first` and
// ending on line `last`, with `count` instructions in all. The fillers are "a = <zero>".
std::string ScriptFunction(const std::string& name, int first, int last, int count,
                           const std::vector<Piece>& pieces, const std::string& zero = "0");

// Lua 5.2 layouts.
struct Lua52 {
    static constexpr std::uint64_t ProtoConstants = 0x10, ProtoCode = 0x18, ProtoNested = 0x20,
                                   ProtoConstantCount = 0x54, ProtoCodeCount = 0x58,
                                   ProtoNestedCount = 0x60, ProtoFirstLine = 0x68,
                                   ProtoLastLine = 0x6C, ClosureProto = 0x18;
};

template <typename T>
T Field(std::uint64_t record, std::uint64_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(record + offset), sizeof(T));
    return v;
}

} // namespace OrvaneTest

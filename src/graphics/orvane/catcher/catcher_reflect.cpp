/*
 * Walks a SPIR-V module to list the pointers a shader takes through its push constants and the
 * strided arrays those pointers lead to. A first pass over the instructions files types,
 * decorations and push constant variables by id. The join waits until that pass ends, because
 * SPIR-V places decorations before the types they name. All state is local to the call, and
 * malformed input gives an empty list, not a partial one.
 */
#include "graphics/orvane/catcher/catcher_reflect.h"

#include "graphics/qln_fsr3/spirv_words.h"
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Orvane::Catcher::Marks {

namespace {

// The value kept per OpTypePointer id: `storage` is a storage class, `pointee` a type id.
struct PointerType {
    std::uint32_t storage = 0;
    std::uint32_t pointee = 0;
};

} // namespace

// Results follow the order of the variables, then of the block's members. The 24 byte minimum is
// the five-word header plus one instruction word, so reading `code[3]` is in range.
std::vector<PushPointer> ReflectPushPointers(const std::uint32_t* code, std::size_t bytes) {
    if (code == nullptr || bytes < 24) {
        return {};
    }
    const std::size_t words = bytes / 4;
    const std::uint32_t bound = code[3];
    std::unordered_set<std::uint32_t> arrays;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> structs;
    std::unordered_map<std::uint32_t, PointerType> pointers;
    std::vector<std::uint32_t> push_types;
    std::unordered_map<std::uint32_t, std::uint32_t> strides;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> offsets;

    for (std::size_t at = 5; at < words;) {
        const std::uint32_t count = code[at] >> 16;
        // The high half is the length in words, this word included: 0x00040020 is four words of
        // opcode 32, OpTypePointer.
        const std::uint32_t op = code[at] & 0xFFFF;
        // A module that ends inside an instruction, or one of no words, is not read at all.
        if (count == 0 || count > words - at) {
            return {};
        }
        const std::uint32_t* w = code + at;
        // An id that fails this check drops the whole module, while an instruction too short for
        // its case is merely passed over.
        const auto in_bound = [bound](std::uint32_t id) { return id < bound; };
        switch (op) {
        case Spirv::OpTypeArray:
        case Spirv::OpTypeRuntimeArray:
            if (count >= 2) {
                if (!in_bound(w[1])) {
                    return {};
                }
                arrays.insert(w[1]);
            }
            break;
        case Spirv::OpTypeStruct:
            if (count >= 2) {
                std::vector<std::uint32_t> members(w + 2, w + count);
                for (const std::uint32_t id : members) {
                    if (!in_bound(id)) {
                        return {};
                    }
                }
                if (!in_bound(w[1])) {
                    return {};
                }
                structs[w[1]] = std::move(members);
            }
            break;
        case Spirv::OpTypePointer:
            if (count >= 4) {
                if (!in_bound(w[1]) || !in_bound(w[3])) {
                    return {};
                }
                pointers[w[1]] = {w[2], w[3]};
            }
            break;
        case Spirv::OpVariable:
            if (count >= 4 && w[3] == Spirv::StoragePushConstant) {
                if (!in_bound(w[1])) {
                    return {};
                }
                // This is the variable's result type, a pointer to the block, hence the two
                // lookups in the join below.
                push_types.push_back(w[1]);
            }
            break;
        case Spirv::OpDecorate:
            if (count >= 4 && w[2] == Spirv::DecorationArrayStride) {
                if (!in_bound(w[1])) {
                    return {};
                }
                strides[w[1]] = w[3];
            }
            break;
        case Spirv::OpMemberDecorate:
            if (count >= 5 && w[3] == Spirv::DecorationOffset) {
                if (!in_bound(w[1])) {
                    return {};
                }
                offsets[{w[1], w[2]}] = w[4];
            }
            break;
        default:
            break;
        }
        at += count;
    }

    const auto offset_of = [&offsets](std::uint32_t block, std::uint32_t member) {
        const auto found = offsets.find({block, member});
        // A member without an Offset decoration counts as lying at 0.
        return found != offsets.end() ? found->second : 0u;
    };
    std::vector<PushPointer> found;
    for (const std::uint32_t type : push_types) {
        const auto pointer = pointers.find(type);
        if (pointer == pointers.end()) {
            continue;
        }
        const auto block = structs.find(pointer->second.pointee);
        if (block == structs.end()) {
            continue;
        }
        for (std::uint32_t m = 0; m < block->second.size(); ++m) {
            // Only direct members of the block that are physical storage buffer pointers go
            // further.
            const auto member = pointers.find(block->second[m]);
            if (member == pointers.end() ||
                member->second.storage != Spirv::StoragePhysicalBuffer) {
                continue;
            }
            const std::uint32_t o = offset_of(block->first, m);
            bool added = false;
            const auto target = structs.find(member->second.pointee);
            if (target != structs.end()) {
                for (std::uint32_t j = 0; j < target->second.size(); ++j) {
                    const std::uint32_t array = target->second[j];
                    const auto stride = strides.find(array);
                    // Both tests are needed, as ArrayStride may also decorate pointer types.
                    if (arrays.contains(array) && stride != strides.end()) {
                        // A pointer at push offset 8 to a struct whose array lies at 16 with
                        // stride 32 gives {8, 16, 32}; a second such array adds another entry with
                        // the same 8.
                        found.push_back({o, offset_of(target->first, j), stride->second});
                        added = true;
                    }
                }
            }
            if (!added) {
                // A pointer with no strided array behind it is still reported, with stride 0.
                found.push_back({o, 0, 0});
            }
        }
    }
    return found;
}

} // namespace Orvane::Catcher::Marks

/*
 * Collects facts about a SPIR-V module by walking its instructions, each of which gives its word
 * count in the upper 16 bits of its first word and its opcode in the lower 16. ReflectBindings
 * first fills a table with one record per id, then joins variable, pointer and pointee through
 * KindOf, so the order of names, decorations and types in the module doesn't matter. ReadEntryName
 * and HasLongBoundName make walks of their own and share no state with it. The results are built
 * from the words the caller passes in, with lengths and ids checked before they are used as
 * offsets or indexes.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/spirv_words.h"

namespace Orvane::PortableFsr3 {

namespace {

// The length of a NUL-terminated string that starts at word `first` of an instruction of
// `length` words; -1 when it runs past the instruction.
std::int64_t StringLength(const std::uint32_t* instruction, std::uint32_t first,
                          std::uint32_t length) {
    // With no operand words left, the subtraction below would wrap around to a huge size, so this
    // test has to come first.
    if (first >= length) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const char*>(instruction + first);
    // The search is limited to the instruction's own bytes: a string at word 2 of a 5-word
    // instruction has 12 bytes in which to end.
    const std::size_t room = std::size_t{length - first} * 4;
    const void* end = std::memchr(bytes, 0, room);
    return end == nullptr ? -1 : static_cast<const char*>(end) - bytes;
}

// None also stands for types the walk doesn't record, such as arrays, so KindOf refuses a uniform
// variable that points to one.
enum class Type : std::uint8_t { None, Image, Sampler, SampledImage, Struct, Pointer };

// What the walk learned about one id. The fields a and b change meaning with what the id declares,
// so they must be read together with type or variable.
struct Id {
    // Word index of the Spirv::OpName string; 0 for none.
    std::uint32_t name = 0;
    // -1 means the decoration was not seen. A missing binding drops the variable from the result,
    // while a missing set is accepted as set 0.
    std::int32_t set = -1;
    std::int32_t binding = -1;
    Type type = Type::None;
    // Image: the Sampled operand. Pointer: storage class. Variable: storage class.
    std::uint32_t a = 0;
    // Pointer: the pointee. Variable: its pointer type.
    std::uint32_t b = 0;
    bool variable = false;
};

// Follows variable to pointer type to pointee and picks the kind from the storage class and the
// pointee. The result starts as Unsupported and turns to Ok where a case matches, so a 0 returned
// with Unsupported must not be read as KindSampledImage.
std::uint32_t KindOf(const Id* ids, const Id& variable, const std::uint32_t* words,
                     std::int32_t& result) {
    result = Unsupported;
    const Id& pointer = ids[variable.b];
    // The storage class is written both on the variable and on its pointer type; a module in which
    // the two differ is refused.
    if (pointer.type != Type::Pointer || pointer.a != variable.a) {
        return 0;
    }
    const Id& pointee = ids[pointer.b];
    switch (variable.a) {
    case Spirv::StorageUniformConstant:
        // Sampled operand 1 means the image is used with a sampler and 2 means storage use. A 0
        // leaves that open until run time, so no descriptor type can be chosen and the image is
        // refused.
        if (pointee.type == Type::Image && (pointee.a == 1 || pointee.a == 2)) {
            result = Ok;
            return pointee.a == 1 ? KindSampledImage : KindStorageImage;
        }
        if (pointee.type == Type::Sampler) {
            result = Ok;
            return KindSampler;
        }
        return 0;
    case Spirv::StorageBuffer: {
        result = Ok;
        // An unnamed buffer gets the empty string, fails the prefix test and counts as read-only.
        const char* name =
            variable.name != 0 ? reinterpret_cast<const char*>(words + variable.name) : "";
        return std::strncmp(name, "rw_", 3) == 0 ? KindReadWriteBuffer : KindReadBuffer;
    }
    case Spirv::StorageUniform:
        if (pointee.type == Type::Struct) {
            result = Ok;
            return KindUniformBuffer;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

// Copies the name only after its length is known to fit. A second GLCompute entry point gives
// Unsupported, and none at all gives Invalid.
std::int32_t ReadEntryName(const std::uint32_t* words, std::uint64_t count, char name[64]) {
    if (words == nullptr || name == nullptr) {
        return NullArgument;
    }
    if (!Spirv::HasHeader(words, count)) {
        return Invalid;
    }
    bool found = false;
    for (std::uint64_t at = Spirv::HeaderWords; at < count;) {
        const std::uint32_t length = words[at] >> 16;
        // A broken length ends the walk without failing it, so an entry point found earlier still
        // counts. ReflectBindings is stricter and returns Invalid here.
        if (length == 0 || length > count - at) {
            break;
        }
        const std::uint32_t* instruction = words + at;
        if ((words[at] & 0xFFFF) == Spirv::OpEntryPoint) {
            // Model, function id, then the name.
            if (length < 4) {
                return Invalid;
            }
            if (instruction[1] == Spirv::GLCompute) {
                const std::int64_t size = StringLength(instruction, 3, length);
                // The longest accepted name has 63 characters, which with its NUL fills the
                // 64-byte array exactly.
                if (size < 0 || size >= 64) {
                    return Invalid;
                }
                if (found) {
                    return Unsupported;
                }
                std::memcpy(name, instruction + 3, static_cast<std::size_t>(size) + 1);
                found = true;
            }
        }
        at += length;
    }
    return found ? Ok : Invalid;
}

// Runs in two passes: the first fills the id table, the second turns decorated variables into
// records. When `out` is too small it returns Invalid but still stores the needed count, so the
// caller can retry with more room.
std::int32_t ReflectBindings(const std::uint32_t* words, std::uint64_t count, PassBinding* out,
                             std::uint32_t* capacity) {
    if (words == nullptr || capacity == nullptr) {
        return NullArgument;
    }
    if (!Spirv::HasHeader(words, count)) {
        return Invalid;
    }
    const std::uint32_t bound = words[3];
    // The bound sets the size of the table, so a damaged header is refused here instead of causing
    // a huge allocation.
    if (bound < 1 || bound > MaxBoundId) {
        return Invalid;
    }
    const std::unique_ptr<Id[]> ids(new (std::nothrow) Id[bound]);
    if (!ids) {
        return OutOfMemory;
    }
    // Every id an instruction names must lie below the bound.
    const auto known = [bound](std::uint32_t id) { return id < bound; };

    for (std::uint64_t at = Spirv::HeaderWords; at < count;) {
        const std::uint32_t length = words[at] >> 16;
        if (length == 0 || length > count - at) {
            return Invalid;
        }
        const std::uint32_t* in = words + at;
        const std::uint32_t op = words[at] & 0xFFFF;
        // The fewest words each instruction of interest has.
        const auto needs = [length](std::uint32_t least) { return length >= least; };
        switch (op) {
        case Spirv::OpName:
            if (!needs(3) || !known(in[1]) || StringLength(in, 2, length) < 0) {
                return Invalid;
            }
            // Stores where the text starts and copies nothing. The index is at least 2, which
            // keeps 0 free to mean no name.
            ids[in[1]].name = static_cast<std::uint32_t>(at + 2);
            break;
        case Spirv::OpDecorate:
            if (!needs(3) || !known(in[1])) {
                return Invalid;
            }
            if (in[2] == Spirv::DecorationBinding || in[2] == Spirv::DecorationDescriptorSet) {
                if (!needs(4)) {
                    return Invalid;
                }
                // The clamp keeps the signed value from going negative: 0xFFFFFFFF becomes
                // 1073741824, which the range check later refuses, where a plain cast would give
                // -1 and look undecorated.
                const auto value =
                    static_cast<std::int32_t>(std::min<std::uint32_t>(in[3], 1u << 30));
                (in[2] == Spirv::DecorationBinding ? ids[in[1]].binding : ids[in[1]].set) = value;
            }
            break;
        case Spirv::OpTypeImage:
            if (!needs(9) || !known(in[1])) {
                return Invalid;
            }
            ids[in[1]].type = Type::Image;
            // Word 7 is the Sampled operand, which KindOf uses to tell sampled images from storage
            // images.
            ids[in[1]].a = in[7];
            break;
        case Spirv::OpTypeSampler:
        case Spirv::OpTypeSampledImage:
        case Spirv::OpTypeStruct:
            if (!needs(2) || !known(in[1])) {
                return Invalid;
            }
            ids[in[1]].type = op == Spirv::OpTypeSampler        ? Type::Sampler
                              : op == Spirv::OpTypeSampledImage ? Type::SampledImage
                                                                : Type::Struct;
            break;
        case Spirv::OpTypePointer:
            if (!needs(4) || !known(in[1]) || !known(in[3])) {
                return Invalid;
            }
            ids[in[1]].type = Type::Pointer;
            ids[in[1]].a = in[2];
            ids[in[1]].b = in[3];
            break;
        case Spirv::OpVariable:
            if (!needs(4) || !known(in[1]) || !known(in[2])) {
                return Invalid;
            }
            ids[in[2]].variable = true;
            ids[in[2]].a = in[3];
            ids[in[2]].b = in[1];
            break;
        default:
            break;
        }
        at += length;
    }

    std::uint32_t found = 0;
    // One flag per allowed binding number. The range check in the loop has to come before the
    // index into this array.
    bool used[MaxBindingNumber + 1] = {};
    for (std::uint32_t id = 0; id < bound; ++id) {
        const Id& v = ids[id];
        if (!v.variable || v.binding < 0) {
            continue;
        }
        if (v.set > 0 || v.binding > static_cast<std::int32_t>(MaxBindingNumber)) {
            return Unsupported;
        }
        std::int32_t result = Ok;
        const std::uint32_t kind = KindOf(ids.get(), v, words, result);
        if (result != Ok) {
            return result;
        }
        if (used[v.binding]) {
            return Invalid;
        }
        used[v.binding] = true;
        // Past the capacity the loop goes on counting without writing, so the count reported at
        // the end is complete.
        if (out != nullptr && found < *capacity) {
            PassBinding& record = out[found];
            // Clearing the record first supplies the final NUL, since strncpy below adds none when
            // the name has 63 or more characters.
            record = {};
            record.binding = static_cast<std::uint32_t>(v.binding);
            record.kind = kind;
            if (v.name != 0) {
                std::strncpy(record.name, reinterpret_cast<const char*>(words + v.name),
                             sizeof(record.name) - 1);
            }
        }
        ++found;
    }
    if (out != nullptr) {
        if (found > *capacity) {
            *capacity = found;
            return Invalid;
        }
        // Records were written in id order, so sorting by binding number gives the order the
        // header promises. It runs only when everything fitted into `out`.
        std::sort(out, out + found,
                  [](const PassBinding& l, const PassBinding& r) { return l.binding < r.binding; });
    }
    *capacity = found;
    return Ok;
}

// Gathers decorated ids and long-named ids separately and intersects them at the end, because a
// name may come before the decoration of the same id. Long names on ids without a binding are
// ignored.
bool HasLongBoundName(const std::uint32_t* words, std::uint64_t count) {
    if (words == nullptr) {
        return false;
    }
    std::vector<std::uint32_t> bound;
    std::vector<std::uint32_t> long_names;
    for (std::uint64_t at = Spirv::HeaderWords; at < count;) {
        const std::uint32_t length = words[at] >> 16;
        const std::uint32_t op = words[at] & 0xFFFF;
        if (length == 0 || length > count - at) {
            break;
        }
        if (op == Spirv::OpDecorate && length >= 3 && words[at + 2] == Spirv::DecorationBinding) {
            bound.push_back(words[at + 1]);
        } else if (op == Spirv::OpName && length >= 2) {
            const auto* text = reinterpret_cast<const char*>(words + at + 2);
            // strnlen stops at the end of the instruction, so unterminated text is measured by the
            // room it has. Exactly 63 characters still pass.
            if (strnlen(text, std::size_t{length - 2} * 4) > 63) {
                long_names.push_back(words[at + 1]);
            }
        }
        at += length;
    }
    return std::any_of(long_names.begin(), long_names.end(), [&bound](std::uint32_t id) {
        return std::find(bound.begin(), bound.end(), id) != bound.end();
    });
}

} // namespace Orvane::PortableFsr3

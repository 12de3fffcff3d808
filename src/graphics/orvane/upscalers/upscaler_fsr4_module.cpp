// The header walk of an FSR 4 pass module and what it needs of the device.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "graphics/orvane/upscalers/upscaler_fsr4.h"
#include "graphics/qln_fsr3/spirv_words.h"

namespace Orvane::Upscaler {

namespace {

// Longest entry point name WalkFsr4Module lets through, counted without the terminator: 127
// characters pass, 128 refuse the module.
constexpr std::size_t MaxEntryName = 127;

// After number and name, a row gives the index into the device record's `features` that has to be
// 1 (-1 asks for none), then a mask of subgroup operations. Rows may share an index: the four dot
// product rows all ask for field 5. A capability without a row here makes Fsr4Needs refuse the
// module.
constexpr std::array<SpirvCapability, 35> Capabilities{{
    {0, "Matrix"},
    {1, "Shader"},
    {9, "Float16", 0},
    {10, "Float64", 1},
    {11, "Int64", 4},
    {22, "Int16", 3},
    {25, "ImageGatherExtended", 11},
    {39, "Int8", 2},
    {43, "Sampled1D"},
    {44, "Image1D"},
    {46, "SampledBuffer"},
    {47, "ImageBuffer"},
    {49, "StorageImageExtendedFormats", 12},
    {50, "ImageQuery"},
    {51, "DerivativeControl"},
    {55, "StorageImageReadWithoutFormat", 13},
    {56, "StorageImageWriteWithoutFormat", 14},
    {61, "GroupNonUniform", -1, 0x1},
    {62, "GroupNonUniformVote", -1, 0x2},
    {63, "GroupNonUniformArithmetic", -1, 0x4},
    {64, "GroupNonUniformBallot", -1, 0x8},
    {65, "GroupNonUniformShuffle", -1, 0x10},
    {66, "GroupNonUniformShuffleRelative", -1, 0x20},
    {67, "GroupNonUniformClustered", -1, 0x40},
    {68, "GroupNonUniformQuad", -1, 0x80},
    {4433, "StorageBuffer16BitAccess", 9},
    {4434, "UniformAndStorageBuffer16BitAccess", 10},
    {4448, "StorageBuffer8BitAccess", 7},
    {4449, "UniformAndStorageBuffer8BitAccess", 8},
    {5288, "ComputeDerivativeGroupQuads", 17},
    {5350, "ComputeDerivativeGroupLinear", 16},
    {6016, "DotProductInputAll", 5},
    {6017, "DotProductInput4x8Bit", 5},
    {6018, "DotProductInput4x8BitPacked", 5},
    {6019, "DotProduct", 5},
}};

// Kept out of the list below because it also depends on the device: Fsr4Needs accepts it only with
// bit 0 of `features[15]` set.
constexpr std::string_view DerivativesExtension = "SPV_KHR_compute_shader_derivatives";
// Accepted by name alone, without asking the device.
constexpr std::array<std::string_view, 6> Extensions{
    "SPV_KHR_8bit_storage",        "SPV_KHR_16bit_storage",
    "SPV_KHR_float_controls",      "SPV_KHR_non_semantic_info",
    "SPV_KHR_integer_dot_product", "SPV_KHR_storage_buffer_storage_class",
};

// The NUL-terminated text from word `first` to the end of the instruction; nullopt without a
// terminator inside it.
std::optional<std::string> Text(std::span<const std::uint32_t> instruction, std::size_t first) {
    // Also keeps the subtraction for `room` from wrapping below zero.
    if (first >= instruction.size()) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(instruction.data() + first);
    // A five-word OpEntryPoint with its name at word 3 leaves (5 - 3) * 4 = 8 bytes, so at most 7
    // characters and the terminator.
    const std::size_t room = (instruction.size() - first) * 4;
    // The search is bounded by `room`, so an unterminated name cannot run on into the next
    // instruction.
    const auto* end = static_cast<const char*>(std::memchr(bytes, 0, room));
    if (end == nullptr) {
        return std::nullopt;
    }
    return std::string(bytes, end);
}

} // namespace

std::optional<SpirvCapability> SpirvCapabilityInfo(std::uint32_t number) {
    const auto* row =
        std::find_if(Capabilities.begin(), Capabilities.end(),
                     [number](const SpirvCapability& c) { return c.number == number; });
    if (row == Capabilities.end()) {
        return std::nullopt;
    }
    return *row;
}

// One pass over the whole instruction stream, gathering what Fsr4Needs later checks against a
// device. Any malformed instruction length or name gives nullopt, never a partly filled module.
std::optional<Fsr4Module> WalkFsr4Module(std::span<const std::uint32_t> words) {
    if (!Spirv::HasHeader(words.data(), words.size())) {
        return std::nullopt;
    }
    Fsr4Module module;
    bool entry_seen = false;
    std::uint32_t model = 0;
    // A SPIR-V header is five words long, so the first instruction starts at word 5.
    std::size_t at = 5;
    while (at < words.size()) {
        // The high half is the instruction's length in words, its first word included, and the low
        // half the opcode: 0x00020011 is two words of opcode 17, OpCapability.
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xFFFF;
        // A zero length would keep the loop on the same word forever. Comparing with the words
        // left, rather than adding `count` to `at`, cannot overflow.
        if (count == 0 || count > words.size() - at) {
            return std::nullopt;
        }
        const std::span<const std::uint32_t> op = words.subspan(at, count);
        // Each branch checks that the operands it reads exist; an instruction too short for them
        // is stepped over, not refused.
        if (opcode == Spirv::OpCapability && count >= 2) {
            module.capabilities.push_back(op[1]);
        } else if (opcode == Spirv::OpExtension && count >= 2) {
            std::optional<std::string> name = Text(op, 1);
            if (!name) {
                return std::nullopt;
            }
            module.extensions.push_back(std::move(*name));
        } else if (opcode == Spirv::OpEntryPoint && count >= 4) {
            std::optional<std::string> name = Text(op, 3);
            // A second entry point refuses the module, so `model` and the name always belong to
            // the same one.
            if (!name || entry_seen) {
                return std::nullopt;
            }
            entry_seen = true;
            model = op[1];
            module.entry_name = std::move(*name);
        } else if (opcode == Spirv::OpDecorate && count >= 4 && op[2] == Spirv::DecorationBinding &&
                   op[3] == 2) {
            // Set by any target decorated with Binding 2; its descriptor set is not looked at.
            module.binds_two = true;
        }
        at += count;
    }
    if (!entry_seen || model != Spirv::GLCompute || module.entry_name.empty() ||
        module.entry_name.size() > MaxEntryName) {
        return std::nullopt;
    }
    return module;
}

// Returns the first unmet need as text, capabilities before extensions and each in module order;
// an empty string means the device meets them all.
std::string Fsr4Needs(const Fsr4Module& module, const Fsr4DeviceRecord& device) {
    for (const std::uint32_t number : module.capabilities) {
        const std::optional<SpirvCapability> row = SpirvCapabilityInfo(number);
        if (!row) {
            return fmt::format("SPIR-V capability {}", number);
        }
        // The sign test comes first so that -1 is never cast into a huge index.
        const bool field_ok = row->device_field < 0 ||
                              device.features[static_cast<std::size_t>(row->device_field)] == 1;
        // Leaves the wanted operations the device lacks: 0x8 against a device mask of 0x7 leaves
        // 0x8 and fails, against 0xF it leaves 0. A row with mask 0 passes on every device.
        const bool subgroups_ok = (row->subgroup_operations & ~device.subgroup_operations) == 0;
        if (!field_ok || !subgroups_ok) {
            return fmt::format("SPIR-V capability {}", row->name);
        }
    }
    for (const std::string& extension : module.extensions) {
        const bool listed =
            std::find(Extensions.begin(), Extensions.end(), extension) != Extensions.end();
        const bool derivatives =
            extension == DerivativesExtension && (device.features[15] & 1) != 0;
        if (!listed && !derivatives) {
            return fmt::format("SPIR-V extension {}", extension);
        }
    }
    return {};
}

} // namespace Orvane::Upscaler

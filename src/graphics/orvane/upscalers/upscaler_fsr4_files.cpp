// The check of the user's FSR 4 files: names, sizes, compute modules, needs and layout.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/io_file.h"
#include "graphics/orvane/upscalers/upscaler_fsr4.h"

namespace Orvane::Upscaler {

namespace {

// A file's bytes; the passes' straight into words, so they are not copied again.
struct Loaded {
    // Filled for the ten passes only; the initializer goes into the byte vector instead.
    std::vector<std::uint32_t> words;
    std::vector<std::uint8_t> bytes;
    // Byte length as measured at opening. The word vector rounds it down, so the test for a
    // multiple of four has to use this value.
    std::uint64_t size = 0;
};

// Reads a file of `size` bytes, measured on the descriptor it is read from: at most one byte
// more is taken, so a file that grows after it was measured is noticed and never read past the
// size checked; one whose length changed counts as unreadable.
template <typename T>
bool ReadMeasured(int fd, std::uint64_t size, std::vector<T>& out) {
    // The extra byte is what reveals growth: a file that got longer yields size + 1 bytes and
    // fails the comparison below. The caller has already capped the size, so the addition cannot
    // wrap.
    const std::size_t room = static_cast<std::size_t>(size) + 1;
    // Rounds up to whole elements. For 10 bytes read into 32-bit words, room is 11 and the vector
    // gets 3 words, enough for all 11 bytes.
    out.resize((room + sizeof(T) - 1) / sizeof(T));
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the room is full or
    // the file ends.
    while (got < room) {
        const ssize_t n = ::read(fd, bytes + got, room - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Catches both directions: a shortened file ends early, a longer one fills the extra byte.
    if (got != size) {
        return false;
    }
    // Drops the spare room and any incomplete last element: 10 bytes leave 2 words. An empty file
    // succeeds with an empty vector.
    out.resize(got / sizeof(T));
    return true;
}

std::string ResultName(std::int32_t code) {
    return vk::to_string(static_cast<vk::Result>(code));
}

} // namespace

// Checks run from cheap to costly: output size, device limits and folder come before any file is
// opened, and all files are read before the first module is walked. The first refusal returns with
// only the error set.
Fsr4Check CheckFsr4Files(const std::filesystem::path& folder, std::uint32_t model,
                         std::uint32_t output_width, std::uint32_t output_height,
                         const Fsr4DeviceRecord& device) {
    Fsr4Check check;
    PortableFsr3::Fsr4FileNameRecord names{};
    if (!PortableFsr3::Fsr4FileNames(model, output_width, output_height, &names)) {
        check.error = fmt::format("FSR 4 supports outputs up to 7680x4320, not {}x{}", output_width,
                                  output_height);
        return check;
    }
    const std::uint64_t needed = PortableFsr3::Fsr4WorkBufferBytes(output_width, output_height);
    // The smaller limit decides, because a work buffer has to fit both the bindable range and a
    // single allocation.
    const std::uint64_t allowed = std::min(device.storage_buffer_range, device.allocation_size);
    if (needed > allowed) {
        check.error = fmt::format("FSR 4 needs storage buffers of {} bytes for {}x{}, the device "
                                  "allows {}",
                                  needed, output_width, output_height, allowed);
        return check;
    }
    // With the error code the query does not throw; a folder that cannot be examined is reported
    // like an absent one.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        check.error = fmt::format("FSR 4 asset folder {} does not exist", folder.string());
        return check;
    }

    constexpr std::uint32_t FileCount = Fsr4Passes + 1;
    std::array<const char*, FileCount> file_names{};
    for (std::uint32_t pass = 0; pass < Fsr4Passes; ++pass) {
        file_names[pass] = names.pass_file_names[pass];
    }
    // The initializer takes the last slot, index 10, so an index below Fsr4Passes means a pass
    // module.
    file_names[Fsr4Passes] = names.initializer_file_name;
    std::array<Loaded, FileCount> loaded;
    std::uint32_t missing = 0;
    const char* first_missing = nullptr;
    for (std::uint32_t i = 0; i < FileCount; ++i) {
        const std::filesystem::path path = folder / file_names[i];
        const Common::FS::OpenedFile opened = Common::FS::OpenRegularFile(path, O_RDONLY);
        bool read = false;
        if (opened.fd >= 0) {
            // Tested before ReadMeasured allocates anything. A file of exactly the limit passes;
            // one byte more ends the whole check at once, even if earlier files were missing.
            if (opened.size > Fsr4FileLimit) {
                ::close(opened.fd);
                check.error = fmt::format("FSR 4: {} holds {} bytes, more than {}", file_names[i],
                                          opened.size, Fsr4FileLimit);
                return check;
            }
            UpscalerDetail::Fsr4FileMeasured(path);
            loaded[i].size = opened.size;
            read = i < Fsr4Passes ? ReadMeasured(opened.fd, opened.size, loaded[i].words)
                                  : ReadMeasured(opened.fd, opened.size, loaded[i].bytes);
            ::close(opened.fd);
        }
        if (!read) {
            // Discards a partial read. Files that failed to open, failed to read or changed length
            // all count as missing, and the loop continues so that the message gives the full
            // count.
            loaded[i] = {};
            ++missing;
            if (first_missing == nullptr) {
                first_missing = file_names[i];
            }
        }
    }
    if (missing != 0) {
        check.error = fmt::format("FSR 4: {} of {} files are missing in {}, first {}", missing,
                                  FileCount, folder.string(), first_missing);
        return check;
    }
    const std::vector<std::uint8_t>& initializer = loaded[Fsr4Passes].bytes;
    if (initializer.size() != Fsr4InitializerBytes) {
        check.error = fmt::format("FSR 4: {} holds {} bytes, expected {}", file_names[Fsr4Passes],
                                  initializer.size(), Fsr4InitializerBytes);
        return check;
    }

    Fsr4Files files;
    std::vector<std::string> entries;
    std::vector<std::uint32_t> capabilities;
    std::vector<std::string> extensions;
    bool binds_depth = false;
    for (std::uint32_t pass = 0; pass < Fsr4Passes; ++pass) {
        std::vector<std::uint32_t>& words = loaded[pass].words;
        const char* name = file_names[pass];
        std::optional<Fsr4Module> module;
        // A 4,097-byte file would arrive here as 1,024 whole words and could look valid, hence the
        // test on the byte size.
        if (loaded[pass].size != 0 && loaded[pass].size % 4 == 0) {
            module = WalkFsr4Module(words);
        }
        if (!module) {
            check.error = fmt::format("FSR 4: {} is not a compute SPIR-V module", name);
            return check;
        }
        const std::string need = Fsr4Needs(*module, device);
        if (!need.empty()) {
            check.error =
                fmt::format("FSR 4: {} needs {}, which the device does not enable", name, need);
            return check;
        }
        // Goes through the detail function so that a test's runtime can answer in place of the
        // bridge.
        const std::int32_t layout = UpscalerDetail::Fsr4CheckLayout(words, pass);
        if (layout != VK_SUCCESS) {
            check.error = fmt::format("FSR 4: {} does not match the Lite descriptor layout ({})",
                                      name, ResultName(layout));
            return check;
        }
        // Copied, since the name itself is moved into the result at the end of this pass.
        entries.push_back(module->entry_name);
        capabilities.insert(capabilities.end(), module->capabilities.begin(),
                            module->capabilities.end());
        extensions.insert(extensions.end(), module->extensions.begin(), module->extensions.end());
        if (pass == 0) {
            binds_depth = module->binds_two;
        }
        // Moved only after the walk and the layout check, which both read the words.
        files.passes[pass] = std::move(words);
        files.entry_names[pass] = std::move(module->entry_name);
    }
    const auto unique = [](auto& list) {
        // std::unique removes only neighbouring duplicates, so sorting must come first: 5, 7, 5
        // becomes 5, 5, 7 and then 5, 7.
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    };
    unique(entries);
    unique(capabilities);
    unique(extensions);
    std::vector<std::string_view> capability_names;
    for (const std::uint32_t number : capabilities) {
        // The dereference needs a table row for the number, so a capability without one must
        // already have been refused in the loop above.
        capability_names.push_back(SpirvCapabilityInfo(number)->name);
    }
    check.description = fmt::format(
        "entry points {}, capabilities {}, extensions {}, pre-pass binds depth {}",
        fmt::join(entries, " "), fmt::join(capability_names, " "),
        extensions.empty() ? std::string("none") : fmt::format("{}", fmt::join(extensions, " ")),
        binds_depth ? "yes" : "no");
    files.initializer = std::move(loaded[Fsr4Passes].bytes);
    // Set only once every pass has been accepted, so no refusal can carry part of a set.
    check.files = std::move(files);
    return check;
}

} // namespace Orvane::Upscaler

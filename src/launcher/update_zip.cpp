#include "launcher/update_zip.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include "common/logging/log.h"

namespace Orvane::Launcher::UpdateZip {

// The bytes the archive reads, as minizip's file functions see them.
struct Archive::Memory {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
};

namespace {

// A release holds a few thousand files.
constexpr std::size_t MaxEntries = 1 << 20;

// Templates over the memory record, which is private to the archive.
voidpf OpenMemory(voidpf opaque, const void*, int mode) {
    // Read only: the archive is never written to.
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) {
        return nullptr;
    }
    return opaque;
}

template <typename M>
uLong ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto& memory = *static_cast<M*>(stream);
    const std::uint64_t total = memory.bytes.size();
    if (memory.position >= total) {
        return 0;
    }
    const std::uint64_t count = std::min<std::uint64_t>(size, total - memory.position);
    std::memcpy(buffer, memory.bytes.data() + memory.position, count);
    memory.position += count;
    return static_cast<uLong>(count);
}

uLong WriteMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

template <typename M>
ZPOS64_T TellMemory(voidpf, voidpf stream) {
    return static_cast<M*>(stream)->position;
}

template <typename M>
long SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& memory = *static_cast<M*>(stream);
    const std::uint64_t total = memory.bytes.size();
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = memory.position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = total;
        break;
    default:
        return -1;
    }
    // Past the end is refused, as the reader never needs it; this also keeps the sum in range.
    if (offset > total || base > total - offset) {
        return -1;
    }
    memory.position = base + offset;
    return 0;
}

int CloseMemory(voidpf, voidpf) {
    return 0;
}

int MemoryError(voidpf, voidpf) {
    return 0;
}

// Zip names use "/" between their parts.
std::vector<std::string_view> NameParts(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Why a name may not be unpacked, or nothing when it may.
const char* Unsafe(std::string_view name) {
    if (name.empty()) {
        return "an empty name";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "a NUL byte in its name";
    }
    if (name.front() == '/') {
        return "an absolute name";
    }
    const auto parts = NameParts(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
        return "a \"..\" in its name";
    }
    return nullptr;
}

// True when `path` names something strictly below `base`. Both are lexical: no ".." is left in
// the names that reach here, only "." and empty parts that could name `base` itself.
bool StrictlyInside(const std::filesystem::path& path, const std::filesystem::path& base) {
    const std::filesystem::path relative =
        path.lexically_normal().lexically_relative(base.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

} // namespace

std::unique_ptr<Archive> Archive::Open(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<Archive> archive{new Archive()};
    archive->memory = std::make_unique<Memory>();
    archive->memory->bytes = bytes;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenMemory;
    functions.zread_file = ReadMemory<Memory>;
    functions.zwrite_file = WriteMemory;
    functions.ztell64_file = TellMemory<Memory>;
    functions.zseek64_file = SeekMemory<Memory>;
    functions.zclose_file = CloseMemory;
    functions.zerror_file = MemoryError;
    functions.opaque = archive->memory.get();
    archive->zip = unzOpen2_64("update.zip", &functions);
    if (archive->zip == nullptr) {
        return nullptr;
    }
    // Zip names are at most 65,535 bytes long.
    std::vector<char> name(std::numeric_limits<std::uint16_t>::max() + 1);
    for (int status = unzGoToFirstFile(archive->zip); status == UNZ_OK;
         status = unzGoToNextFile(archive->zip)) {
        if (archive->entries.size() == MaxEntries) {
            LOG_ERROR(Loader, "Orvane: the update holds more than {} entries", MaxEntries);
            return nullptr;
        }
        unz_file_info64 info{};
        unz64_file_pos position{};
        if (unzGetCurrentFileInfo64(archive->zip, &info, name.data(), name.size(), nullptr, 0,
                                    nullptr, 0) != UNZ_OK ||
            info.size_filename >= name.size() ||
            unzGetFilePos64(archive->zip, &position) != UNZ_OK) {
            continue;
        }
        Entry entry;
        entry.name.assign(name.data(), info.size_filename);
        entry.folder = !entry.name.empty() && entry.name.back() == '/';
        entry.size = info.uncompressed_size;
        archive->entries.push_back(std::move(entry));
        archive->positions.emplace_back(position.pos_in_zip_directory, position.num_of_file);
    }
    return archive;
}

Archive::~Archive() {
    if (zip != nullptr) {
        unzClose(zip);
    }
}

bool Archive::Extract(std::size_t index, const std::function<bool(std::span<const char>)>& sink) {
    if (index >= entries.size()) {
        return false;
    }
    const unz64_file_pos position{positions[index].first, positions[index].second};
    unz_file_info64 info{};
    if (unzGoToFilePos64(zip, &position) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        (info.flag & 1) != 0 || unzOpenCurrentFile(zip) != UNZ_OK) {
        // Enciphered entries are never part of a release.
        return false;
    }
    std::array<char, 64 * 1024> buffer;
    bool good = true;
    for (;;) {
        // The reader stops at the entry's stated size, which bounds what is written.
        const int count = unzReadCurrentFile(zip, buffer.data(), buffer.size());
        if (count < 0) {
            good = false;
            break;
        }
        if (count == 0) {
            break;
        }
        if (!sink(std::span<const char>{buffer.data(), static_cast<std::size_t>(count)})) {
            good = false;
            break;
        }
    }
    // Reports a checksum that does not match once the entry was read to its end.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    return good && closed;
}

bool Archive::Extract(std::size_t index, std::ostream& out) {
    return Extract(index, [&out](std::span<const char> piece) {
        return static_cast<bool>(
            out.write(piece.data(), static_cast<std::streamsize>(piece.size())));
    });
}

std::optional<std::string> Archive::Read(std::size_t index, std::uint64_t limit) {
    if (index >= entries.size() || entries[index].size > limit) {
        return std::nullopt;
    }
    std::string bytes;
    const bool whole = Extract(index, [&](std::span<const char> piece) {
        if (piece.size() > limit - bytes.size()) {
            return false;
        }
        bytes.append(piece.data(), piece.size());
        return true;
    });
    return whole ? std::optional<std::string>{std::move(bytes)} : std::nullopt;
}

std::optional<std::vector<Destination>> Plan(const std::vector<Entry>& entries,
                                             const Places& places) {
    constexpr std::string_view AppImageEnd = ".AppImage";
    constexpr std::string_view UserPrefix = "userdata/";
    // The staged path is the program's own with ".new" after it.
    const std::filesystem::path program =
        (places.staged.parent_path() / places.staged.stem()).lexically_normal();
    const std::filesystem::path staged = places.staged.lexically_normal();
    std::vector<Destination> destinations;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (const char* why = Unsafe(entry.name)) {
            LOG_ERROR(Loader, "Orvane: the update is refused: entry {} has {}", index, why);
            return std::nullopt;
        }
        if (entry.folder || entry.name == ReleaseLabel) {
            continue;
        }
        Destination destination;
        destination.index = index;
        const std::filesystem::path* base = nullptr;
        if (entry.name.ends_with(AppImageEnd) && entry.name.find('/') == std::string::npos) {
            destination.path = places.staged;
            destination.app_image = true;
            destination.relative = places.staged.filename();
        } else if (entry.name.starts_with(UserPrefix)) {
            base = &places.user_root;
            destination.in_user_root = true;
            destination.relative =
                std::filesystem::path{entry.name.substr(UserPrefix.size())}.lexically_normal();
            destination.path = places.user_root / entry.name.substr(UserPrefix.size());
        } else {
            base = &places.program_folder;
            destination.relative = std::filesystem::path{entry.name}.lexically_normal();
            destination.path = places.program_folder / entry.name;
        }
        if (base != nullptr && !StrictlyInside(destination.path, *base)) {
            LOG_ERROR(Loader, "Orvane: the update is refused: entry {} ({}) lands outside {}",
                      index, entry.name, base->string());
            return std::nullopt;
        }
        const std::filesystem::path landing = destination.path.lexically_normal();
        if (!destination.app_image && (landing == program || landing == staged)) {
            // Only a top-level AppImage replaces the program, and only through its staged copy.
            LOG_ERROR(Loader,
                      "Orvane: the update is refused: entry {} ({}) would write over the program",
                      index, entry.name);
            return std::nullopt;
        }
        destinations.push_back(std::move(destination));
    }
    return destinations;
}

namespace {

// Folders beneath a place, opened one name at a time without following a link; and what an
// unpacking made there, to undo it.
class Unpacking {
public:
    explicit Unpacking(const std::atomic<bool>& cancel) : cancel{cancel} {}
    ~Unpacking() {
        for (const auto& [key, fd] : folders) {
            ::close(fd);
        }
    }
    Unpacking(const Unpacking&) = delete;
    Unpacking& operator=(const Unpacking&) = delete;

    bool OpenPlaces(const Places& places) {
        // The places themselves may be reached through links the user made; nothing below them.
        return OpenPlace("p", places.program_folder) && OpenPlace("u", places.user_root);
    }

    // The folder holding `relative` (beneath the program folder or the user root), made when
    // missing; -1 when a name on the way is a link or no folder.
    int FolderOf(bool in_user_root, const std::filesystem::path& relative) {
        std::string key = in_user_root ? "u" : "p";
        int folder = folders.at(key);
        for (const std::filesystem::path& part : relative.parent_path()) {
            const std::string name = part.string();
            if (name.empty() || name == ".") {
                continue;
            }
            key += "/" + name;
            if (const auto found = folders.find(key); found != folders.end()) {
                folder = found->second;
                continue;
            }
            // The key without its place's letter, as the archive names it.
            const std::string_view shown = std::string_view{key}.substr(2);
            if (::mkdirat(folder, name.c_str(), 0755) == 0) {
                made.emplace_back(folder, name);
            } else if (errno != EEXIST) {
                LOG_ERROR(Loader, "Orvane: the update's folder {} could not be made: {}", shown,
                          std::strerror(errno));
                return -1;
            }
            const int next =
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                LOG_ERROR(Loader, "Orvane: the update is not written through {}: {}", shown,
                          errno == ELOOP || errno == ENOTDIR ? "a link or no folder"
                                                             : std::strerror(errno));
                return -1;
            }
            folders.emplace(key, next);
            folder = next;
        }
        return folder;
    }

    // Writes one entry to a temporary file in `folder`, flushed to the disk; its target is
    // `target` there, replaced later.
    bool Write(Archive& archive, std::size_t index, int folder, const std::string& target,
               const std::string& temporary, std::optional<mode_t> mode) {
        if (temporary == target) {
            return false;
        }
        const int fd = ::openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            LOG_ERROR(Loader, "Orvane: the update's file {} could not be made: {}", temporary,
                      std::strerror(errno));
            return false;
        }
        staged.push_back({folder, temporary, target});
        bool good = archive.Extract(index, [&](std::span<const char> piece) {
            return !cancel.load() && WriteAll(fd, piece);
        });
        good = good && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
        good = ::close(fd) == 0 && good;
        return good;
    }

    // Every target is replaced by its temporary file, in order; a target that is a folder stops
    // this before anything is replaced.
    bool Replace() {
        for (const Staged& file : staged) {
            struct stat info {};
            if (::fstatat(file.folder, file.target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode)) {
                LOG_ERROR(Loader, "Orvane: the update's file {} is a folder here", file.target);
                return false;
            }
        }
        if (cancel.load()) {
            return false;
        }
        for (Staged& file : staged) {
            if (::renameat(file.folder, file.temporary.c_str(), file.folder, file.target.c_str()) !=
                0) {
                LOG_ERROR(Loader, "Orvane: the update's file {} could not be put in place: {}",
                          file.target, std::strerror(errno));
                return false;
            }
            file.temporary.clear();
        }
        for (const auto& [key, fd] : folders) {
            ::fsync(fd);
        }
        return true;
    }

    // Removes the temporary files still there and the folders made for them.
    void Undo() {
        for (const Staged& file : staged) {
            if (!file.temporary.empty()) {
                ::unlinkat(file.folder, file.temporary.c_str(), 0);
            }
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
        }
    }

    // The mode of the file a new one replaces; nothing for a new file, which takes the default.
    static std::optional<mode_t> ModeOf(int folder, const std::string& target) {
        struct stat info {};
        if (::fstatat(folder, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            return info.st_mode & 07777;
        }
        return std::nullopt;
    }

    const std::atomic<bool>& cancel;

private:
    struct Staged {
        int folder;
        std::string temporary; // empty once renamed
        std::string target;
    };

    bool OpenPlace(const char* key, const std::filesystem::path& place) {
        std::error_code ec;
        std::filesystem::create_directories(place, ec);
        const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            LOG_ERROR(Loader, "Orvane: the update's place {} could not be opened: {}",
                      place.string(), std::strerror(errno));
            return false;
        }
        folders.emplace(key, fd);
        return true;
    }

    static bool WriteAll(int fd, std::span<const char> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::map<std::string, int> folders;
    std::vector<std::pair<int, std::string>> made;
    std::vector<Staged> staged;
};

std::string TemporaryName(const std::string& target) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::random_device random;
    std::string name = "." + target + ".update-";
    for (int i = 0; i < 8; ++i) {
        name += Digits[random() % 16];
    }
    return name;
}

} // namespace

bool Unpack(Archive& archive, const std::vector<Destination>& destinations, const Places& places,
            const std::atomic<bool>& cancel, bool& app_image) {
    app_image = false;
    Unpacking unpacking{cancel};
    if (!unpacking.OpenPlaces(places)) {
        return false;
    }
    const std::string program = places.staged.stem().string();
    // Written in archive order; the program goes in last of all, the last of its copies winning.
    std::vector<const Destination*> order;
    const Destination* new_program = nullptr;
    for (const Destination& destination : destinations) {
        if (destination.app_image) {
            new_program = &destination;
        } else {
            order.push_back(&destination);
        }
    }
    if (new_program != nullptr) {
        order.push_back(new_program);
    }
    bool good = true;
    for (const Destination* destination : order) {
        if (cancel.load()) {
            good = false;
            break;
        }
        const int folder = unpacking.FolderOf(destination->in_user_root, destination->relative);
        if (folder < 0) {
            good = false;
            break;
        }
        const std::string name = destination->relative.filename().string();
        std::string target = name;
        std::string temporary = TemporaryName(name);
        std::optional<mode_t> mode;
        if (destination->app_image) {
            // Through its staged path: whatever stands there (a link, an old copy) goes first.
            target = program;
            temporary = name;
            ::unlinkat(folder, temporary.c_str(), 0);
            mode = 0755;
            app_image = true;
        } else {
            mode = Unpacking::ModeOf(folder, target);
        }
        if (!unpacking.Write(archive, destination->index, folder, target, temporary, mode)) {
            LOG_ERROR(Loader, "Orvane: the update's entry {} could not be written",
                      destination->index);
            good = false;
            break;
        }
    }
    good = good && unpacking.Replace();
    if (!good) {
        unpacking.Undo();
        app_image = false;
    }
    return good;
}

} // namespace Orvane::Launcher::UpdateZip

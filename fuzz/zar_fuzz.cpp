// Opens arbitrary bytes as a ".zar" archive the way a game is mounted, then lists, reads and
// seeks through everything it offers. The footer's checksum is first made to fit, as a hostile
// archive would make it, so the index checks and the reader behind them are reached. Nothing is
// written to disk: the bytes live in a memory file and passed checks are not remembered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/file_sys/zar_backend.h"
#include "core/file_sys/zar_check.h"

namespace {

constexpr std::size_t HashOffset = 96; // in the footer
constexpr std::size_t HashSize = 32;
constexpr int MaxDepth = 8;

int MemoryFile() {
    static const int fd = [] {
        const int made = ::memfd_create("zar-fuzz", MFD_CLOEXEC);
        if (made < 0) {
            std::abort();
        }
        return made;
    }();
    return fd;
}

void Walk(Core::FileSys::IBackend& archive, const std::string& path, int depth) {
    const auto entries = archive.List(path);
    if (!entries || depth > MaxDepth) {
        return;
    }
    for (const auto& entry : *entries) {
        const std::string child = path.empty() ? entry.name : path + "/" + entry.name;
        Core::FileSys::StatRecord record;
        (void)archive.Stat(child, record);
        if (entry.is_folder) {
            Walk(archive, child, depth + 1);
            continue;
        }
        (void)archive.ReadWholeFile(child);
        if (auto file = archive.OpenFile(child, Common::FS::FileAccessMode::Read)) {
            char piece[97];
            (void)file->Seek(-7, 2);
            (void)file->Read(piece, sizeof(piece));
            (void)file->Seek(static_cast<std::int64_t>(file->GetSize() / 2), 0);
            (void)file->Read(piece, sizeof(piece));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Forgets what earlier inputs passed, and keeps the check file out of the user folder.
    Core::FileSys::SetZarCheckFolder({});
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= Core::FileSys::ZarFooterSize) {
        const std::size_t hash_at = bytes.size() - Core::FileSys::ZarFooterSize + HashOffset;
        std::fill_n(bytes.begin() + hash_at, HashSize, std::uint8_t{0});
        unsigned char digest[HashSize];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        std::copy_n(digest, HashSize, bytes.begin() + hash_at);
    }
    const int fd = MemoryFile();
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    std::string error;
    const auto archive =
        Core::FileSys::ZArchiveBackend::Open("/proc/self/fd/" + std::to_string(fd), &error);
    if (archive) {
        Walk(*archive, "", 0);
    }
    return 0;
}

#include "fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Filled before any static object is built, so it is a plain array.
char g_scratch[PATH_MAX];

void RemoveScratch() {
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

// Priority 101 runs before the default-priority initialisers, among them the one that fixes the
// user root: it finds the marker of a global root in $XDG_DATA_HOME/Orvane and uses that.
[[gnu::constructor(101)]] void MakeScratch() {
    // Memory-backed when the host has it: the settings files are written durably (synced), which
    // on a disk would slow every input down several times.
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') {
        tmp = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    if (std::snprintf(g_scratch, sizeof(g_scratch), "%s/orvane-fuzz-XXXXXX", tmp) >=
            static_cast<int>(sizeof(g_scratch)) ||
        ::mkdtemp(g_scratch) == nullptr) {
        std::perror("fuzz: cannot create a scratch folder");
        std::_Exit(1);
    }
    std::atexit(RemoveScratch);
    char root[PATH_MAX];
    char marker[PATH_MAX];
    std::snprintf(root, sizeof(root), "%s/Orvane", g_scratch);
    std::snprintf(marker, sizeof(marker), "%s/global_userdata.txt", root);
    FILE* file = nullptr;
    if (::mkdir(root, 0700) != 0 || (file = std::fopen(marker, "w")) == nullptr) {
        std::perror("fuzz: cannot create the user root");
        std::_Exit(1);
    }
    std::fclose(file);
    ::setenv("XDG_DATA_HOME", g_scratch, 1);
    ::unsetenv("ORVANE_USER_FOLDER");
}

} // namespace

namespace Fuzz {

const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir{g_scratch};
    return dir;
}

FakeImage::FakeImage() {
    void* const at = ::mmap(nullptr, Size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
    if (at == MAP_FAILED) {
        std::abort();
    }
    bytes = static_cast<std::uint8_t*>(at);
    Reset();
}

FakeImage::~FakeImage() {
    ::munmap(bytes, Size);
}

void FakeImage::Reset() {
    if (::mprotect(bytes, Size, PROT_READ | PROT_WRITE) != 0) {
        std::abort();
    }
    for (std::size_t i = 0; i < Size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    if (::mprotect(bytes, Size, PROT_READ | PROT_EXEC) != 0) {
        std::abort();
    }
}

std::uint8_t* GuardedWindow(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page * page;
    const std::size_t guard = std::max(pages, page);
    const std::size_t total = pages + 2 * guard;
    // Far above where the process's own mappings are made (from the top down), so that none of
    // them lands in a guard later and makes it readable.
    static std::uintptr_t next = 0x5000'0000'0000;
    void* at = ::mmap(reinterpret_cast<void*>(next), total, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED) {
        at = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    if (at == MAP_FAILED) {
        std::abort();
    }
    next += (total + (std::uintptr_t{1} << 30)) & ~((std::uintptr_t{1} << 30) - 1);
    auto* const bytes = static_cast<std::uint8_t*>(at);
    // Whole pages only: a guard that ends inside a page would take that page of the window.
    if (::munmap(bytes, guard) != 0 || ::munmap(bytes + guard + pages, guard) != 0) {
        std::abort();
    }
    return bytes + guard + (pages - size);
}

} // namespace Fuzz

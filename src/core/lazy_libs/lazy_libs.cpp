#include "core/lazy_libs/lazy_libs.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "common/assert.h"

namespace LazyLibs {
namespace {

// Laid out by lazy_entries.S.
struct Record {
    void* target;
    const char* name;
    const char* soname;
};

struct Opened {
    const char* soname;
    void* handle;
};

std::mutex opened_lock;
std::vector<Opened> opened;

// Handles stay open for the process's life: bound entries point into the libraries.
void* Handle(const char* soname) {
    std::scoped_lock guard{opened_lock};
    for (const Opened& library : opened) {
        if (std::strcmp(library.soname, soname) == 0) {
            return library.handle;
        }
    }
    void* const handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The caller has no failure to take: the function it called must run.
        const char* const why = dlerror();
        UNREACHABLE_MSG("{}", why != nullptr ? why : soname);
    }
    opened.push_back({soname, handle});
    return handle;
}

} // namespace

} // namespace LazyLibs

// Called by the entries' binder with the record of the function called first; gives its address
// and leaves it in the record, so that later calls jump there directly.
extern "C" void* LazyLibsBind(void* bound) {
    auto* const record = static_cast<LazyLibs::Record*>(bound);
    void* const handle = LazyLibs::Handle(record->soname);
    // The handle's own scope: our entries of the same name must not answer.
    void* const address = dlsym(handle, record->name);
    if (address == nullptr) {
        UNREACHABLE_MSG("{} has no {}", record->soname, record->name);
    }
    std::atomic_ref{record->target}.store(address, std::memory_order_release);
    return address;
}

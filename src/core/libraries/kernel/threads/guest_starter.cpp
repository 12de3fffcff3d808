/*
 * Lets the core start guest threads through this library's pthread creation.
 * InstallGuestThreadStarter hands StartGuestThread to the core; each start packs body and argument
 * into a heap record, copies the name into guest memory and creates a thread whose entry,
 * RunGuestStart, unpacks the record and calls the body. All starts share one name page, so it is
 * written and used under a mutex.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "common/logging/log.h"
#include "core/entry.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/memory.h"

namespace Libraries::Kernel {

namespace GuestStarterDetail {

constexpr std::uint64_t NamePageSize = 0x4000;

struct GuestStart {
    Core::GuestThreadBody body;
    void* arg;
};

// Thread creation only takes names that live in guest memory: the starter's names are copied
// into one guest page first. Creation copies the name before it returns, so one page serves
// every start under the mutex.
std::mutex g_name_mutex;
// Mapped by the first start and kept for later ones. It stays null after a failed mapping, so the
// next start tries again.
char* g_name_page = nullptr;

const char* CopyNameToGuest(Core::MemoryManager& memory, const char* name) {
    if (g_name_page == nullptr) {
        Core::VAddr mapped = 0;
        const std::int32_t status =
            memory.MapMemory(&mapped, {.size = NamePageSize,
                                       .prot = Core::MemoryProt::CpuReadWrite,
                                       .type = Core::VirtualAreaType::System,
                                       .name = "Orvane:ThreadNames"});
        if (status != Core::VmmStatus::Ok || mapped == 0) {
            LOG_ERROR(Kernel_Pthread, "Unable to map the thread name page: {:#x}",
                      static_cast<std::uint32_t>(status));
            return nullptr;
        }
        g_name_page = reinterpret_cast<char*>(mapped);
    }
    // A longer name is cut to 16383 bytes, which leaves the page's last byte for the terminator.
    const std::size_t length = std::min(std::strlen(name), NamePageSize - 1);
    std::memcpy(g_name_page, name, length);
    g_name_page[length] = '\0';
    return g_name_page;
}

void* RunGuestStart(void* arg) {
    const GuestStart start = *static_cast<GuestStart*>(arg);
    // The record is copied and freed before the body runs, so a body that never returns does not
    // keep it allocated.
    delete static_cast<GuestStart*>(arg);
    start.body(start.arg);
    return nullptr;
}

// The kernel answers the console's errno values; the starter's callers expect the host's.
int ToHostErrno(int error) {
    return error == POSIX_EAGAIN ? EAGAIN : error;
}

int StartGuestThread(const char* name, Core::GuestThreadBody body, void* arg) {
    PthreadAttrT attr = nullptr;
    int error = posix_pthread_attr_init(&attr);
    if (error != 0) {
        LOG_ERROR(Kernel_Pthread, "Unable to make attributes for {}: {}", name, error);
        return ToHostErrno(error);
    }
    auto* const start = new GuestStart{body, arg};
    {
        // The lock spans the creation as well: another start could otherwise overwrite the page
        // before this name has been copied out of it.
        std::scoped_lock lk{g_name_mutex};
        const char* const guest_name = CopyNameToGuest(ThreadState::Instance().Memory(), name);
        PthreadT thread = nullptr;
        error = posix_pthread_create_name_np(&thread, &attr, &RunGuestStart, start, guest_name);
    }
    posix_pthread_attr_destroy(&attr);
    if (error != 0) {
        LOG_ERROR(Kernel_Pthread, "Unable to create thread {}: {}", name, error);
        // No thread took the record over when creation failed, so it is still this function's to
        // free.
        delete start;
        return ToHostErrno(error);
    }
    return 0;
}

} // namespace GuestStarterDetail

void InstallGuestThreadStarter() {
    Core::SetGuestThreadStarter(&GuestStarterDetail::StartGuestThread);
}

} // namespace Libraries::Kernel

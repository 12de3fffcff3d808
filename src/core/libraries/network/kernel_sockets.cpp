#include "core/libraries/network/kernel_sockets.h"

#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"

namespace Libraries::Net {

KernelSocketBackend::~KernelSocketBackend() = default;

namespace KernelSocketsDetail {

// No socket can be made while the network library is not served: any socket call is refused.
class StandIn final : public KernelSocketBackend {
public:
    int Close(int fd) override {
        return Refuse(fd);
    }
    std::int64_t Read(int fd, void*, std::uint64_t) override {
        return Refuse(fd);
    }
    std::int64_t Write(int fd, const void*, std::uint64_t) override {
        return Refuse(fd);
    }
    int Fstat(int fd, Core::Devices::GuestStat*) override {
        return Refuse(fd);
    }
    int Select(KernelSelectEntry* entries, int count, std::int64_t) override {
        return Refuse(count > 0 && entries != nullptr ? entries[0].fd : -1);
    }

private:
    static int Refuse(int fd) {
        LOG_ERROR(Lib_Net, "Sockets are not served: descriptor {} refused", fd);
        *Kernel::__Error() = Kernel::POSIX_EOPNOTSUPP;
        return -1;
    }
};

std::mutex installed_mutex;
std::shared_ptr<KernelSocketBackend> installed;

std::shared_ptr<KernelSocketBackend> Current() {
    static const auto stand_in = std::make_shared<StandIn>();
    std::scoped_lock lk{installed_mutex};
    return installed != nullptr ? installed : stand_in;
}

} // namespace KernelSocketsDetail

void SetKernelSocketBackend(std::shared_ptr<KernelSocketBackend> backend) {
    std::scoped_lock lk{KernelSocketsDetail::installed_mutex};
    KernelSocketsDetail::installed = std::move(backend);
}

int KernelClose(int fd) {
    return KernelSocketsDetail::Current()->Close(fd);
}

std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes) {
    return KernelSocketsDetail::Current()->Read(fd, buf, nbytes);
}

std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes) {
    return KernelSocketsDetail::Current()->Write(fd, buf, nbytes);
}

int KernelFstat(int fd, Core::Devices::GuestStat* sb) {
    return KernelSocketsDetail::Current()->Fstat(fd, sb);
}

int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us) {
    return KernelSocketsDetail::Current()->Select(entries, count, timeout_us);
}

} // namespace Libraries::Net

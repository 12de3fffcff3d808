// Advisory whole-file locks between the game's own descriptors.
#include <mutex>

#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

using namespace FileSystemDetail;
using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;

namespace FileLockDetail {

// The state of the key, locked, that is still the registry's: a state forgotten between the
// look-up and the lock is looked up again, so two states of one key never exist at once.
std::pair<std::shared_ptr<FlockState>, std::unique_lock<std::mutex>>
LockState(const std::string& key, bool create) {
    FlockRegistry& registry = FlockRegistry::Instance();
    for (;;) {
        auto state = registry.Find(key, create);
        if (state == nullptr) {
            return {};
        }
        std::unique_lock lk{state->mutex};
        // Asked again with the mutex held. If another thread removed the state after the first
        // look-up, the registry now has none or a different one, the lock is dropped and the loop
        // starts over.
        if (registry.Find(key, false) == state) {
            // Lock and state leave together, the lock second: pair members are destroyed in
            // reverse order, so the mutex is released before the state that owns it can go.
            return {std::move(state), std::move(lk)};
        }
    }
}

bool CanTakeExclusive(const FlockState& state, const File* record) {
    // A sole shared holder may upgrade its own lock. With holders {A}, A passes; with {A, B}, A
    // has to wait until B is gone.
    return !state.exclusive &&
           (state.shared_holders.empty() ||
            (state.shared_holders.size() == 1 && state.shared_holders.contains(record)));
}

} // namespace FileLockDetail

int posix_flock(int fd, int operation) {
    using namespace FileLockDetail;
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    if (record->type == FileType::Socket) {
        return FailWith(POSIX_EOPNOTSUPP);
    }
    const int kind = operation & ~ORBIS_LOCK_NB;
    // With the no-wait bit removed, exactly one of the three kinds must remain; a mix of kinds is
    // refused.
    if (operation < 0 || operation >= 16 ||
        (kind != ORBIS_LOCK_SH && kind != ORBIS_LOCK_EX && kind != ORBIS_LOCK_UN)) {
        return FailWith(POSIX_EINVAL);
    }
    const bool wait = (operation & ORBIS_LOCK_NB) == 0;
    const std::string key = FlockKey(*record);
    if (kind == ORBIS_LOCK_UN) {
        // Unlocking never waits and answers 0 even if this record held nothing.
        FlockRegistry::Instance().Release(key, record.get());
        return 0;
    }

    auto locked = LockState(key, true);
    const std::shared_ptr<FlockState>& state = locked.first;
    std::unique_lock<std::mutex>& lk = locked.second;
    // LockState may have just created the state, so the failing paths call this to avoid leaving
    // an empty one in the registry.
    const auto unused = [&] { FlockRegistry::Instance().RemoveIfUnused(key, *state); };
    // The descriptor may have been closed since the look-up, so this is tested again under the
    // state's mutex.
    if (!record->is_opened) {
        unused();
        return FailWith(POSIX_EBADF);
    }
    const File* const self = record.get();
    if (kind == ORBIS_LOCK_SH) {
        // Turns the record's own exclusive lock into a shared one in a single locked step, then
        // wakes waiters, since other shared requests can now succeed.
        if (state->exclusive && state->exclusive_holder == self) {
            state->exclusive = false;
            state->exclusive_holder = nullptr;
            state->shared_holders[self] = 1;
            state->changed.notify_all();
            return 0;
        }
        if (state->exclusive) {
            if (!wait) {
                unused();
                return FailWith(POSIX_EWOULDBLOCK);
            }
            ++state->waiters;
            // Sleeping releases the mutex. Closing the record also ends the wait, which relies on
            // the closing side to notify `changed`.
            state->changed.wait(lk, [&] { return !state->exclusive || !record->is_opened; });
            --state->waiters;
        }
        if (!record->is_opened) {
            unused();
            return FailWith(POSIX_EBADF);
        }
        // A repeated request raises this record's count without adding a holder, so
        // CanTakeExclusive still sees one entry.
        ++state->shared_holders[self];
        return 0;
    }

    if (state->exclusive && state->exclusive_holder == self) {
        return 0;
    }
    if (!CanTakeExclusive(*state, self)) {
        if (!wait) {
            unused();
            return FailWith(POSIX_EWOULDBLOCK);
        }
        ++state->waiters;
        state->changed.wait(lk,
                            [&] { return !record->is_opened || CanTakeExclusive(*state, self); });
        --state->waiters;
    }
    if (!record->is_opened) {
        unused();
        return FailWith(POSIX_EBADF);
    }
    // The own shared entry goes before the exclusive mark is set, so a state is never held both
    // ways.
    state->shared_holders.erase(self);
    state->exclusive = true;
    state->exclusive_holder = self;
    return 0;
}

std::int32_t sceKernelFlock(int fd, int operation) {
    if (posix_flock(fd, operation) == 0) {
        return ORBIS_OK;
    }
    // A busy lock is an ordinary answer to a no-wait request and is converted directly, without
    // going through SceFailure.
    if (*__Error() == POSIX_EWOULDBLOCK) {
        return ErrnoToSceKernelError(POSIX_EWOULDBLOCK);
    }
    return SceFailure(__func__);
}

void RegisterFileLocks(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("9eMlfusH4sU", {"libkernel", "libScePosix"}, posix_flock);
    add("YDg-SQj66AQ", sceKernelFlock);
}

} // namespace Libraries::Kernel

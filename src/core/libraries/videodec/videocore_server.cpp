/*
 * Hands out and takes back numbered reservations for decoder resources. Four exported calls all
 * end in one process-wide table guarded by a single mutex. The two acquire calls differ only in a
 * flag stored with the entry, and a release must carry the same flag or the entry stays. An id
 * therefore lives from a successful acquire until a release of the same kind.
 */
#include "core/libraries/videodec/videocore_server.h"

#include <mutex>
#include <unordered_map>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::VideoCore {

namespace {

constexpr const char* LibraryName = "libSceVideoCoreServerInterface";

class VideoCoreServer {
public:
    static VideoCoreServer& Instance() {
        // Never destroyed: game threads may still call while the process ends.
        static VideoCoreServer* const server = new VideoCoreServer;
        return *server;
    }

    std::int32_t AcquireResource(const OrbisVideoCoreResourceInfo* info, std::uint64_t address,
                                 std::uint32_t* id, bool be_wrapper) {
        // Checked before the lock is taken and an id is drawn, so a refused call leaves the table,
        // the counter and `*id` untouched. `address` is only compared with zero and stored;
        // nothing reads through it.
        if (info == nullptr || address == 0 || id == nullptr ||
            !Core::GuestCanRead(info, sizeof(*info)) || !Core::GuestCanWrite(id, sizeof(*id))) {
            LOG_ERROR(Lib_Videodec, "Invalid arguments passed to VideoCore acquire");
            return ORBIS_VIDEO_CORE_ERROR_ARGUMENT;
        }
        std::scoped_lock lock{mutex};
        // A release does not give its number back: acquire, acquire, release of 1, acquire hands
        // out 1, 2 and 3. An id the game kept too long thus does not name the next reservation.
        const std::uint32_t taken = next_id++;
        entries[taken] = Entry{taken, be_wrapper, *info, address};
        *id = taken;
        LOG_INFO(Lib_Videodec,
                 "Acquired VideoCore {} decoder resource id={}, res_type={}, dim={}x{}, spec={}",
                 Word(be_wrapper), taken, info->type, info->width, info->height, info->spec);
        return 0;
    }

    std::int32_t ReleaseResource(std::uint32_t id, bool be_wrapper) {
        LOG_INFO(Lib_Videodec, "Releasing VideoCore {} resource_id={}", Word(be_wrapper), id);
        // The code follows the kind of release asked for, not the kind stored in the entry.
        const std::int32_t failure =
            be_wrapper ? ORBIS_VIDEO_CORE_ERROR_BE_WRAPPER_RELEASE : ORBIS_VIDEO_CORE_ERROR_RELEASE;
        // Numbering starts at 1, so 0 names no reservation and is refused without a look at the
        // table.
        if (id == 0) {
            return failure;
        }
        std::scoped_lock lock{mutex};
        const auto found = entries.find(id);
        if (found == entries.end()) {
            LOG_ERROR(Lib_Videodec, "Resource id={} not found", id);
            return failure;
        }
        // A mismatch keeps the entry: an id acquired as BeWrapper and released through the
        // standard call answers the standard failure, and the BeWrapper call can still release it.
        if (found->second.be_wrapper != be_wrapper) {
            LOG_ERROR(Lib_Videodec,
                      "Resource id={} type mismatch: requested is_be_wrapper={}, resource "
                      "is_be_wrapper={}",
                      id, be_wrapper, found->second.be_wrapper);
            return failure;
        }
        entries.erase(found);
        LOG_INFO(Lib_Videodec, "Released VideoCore resource id={}", id);
        return 0;
    }

private:
    struct Entry {
        std::uint32_t id;
        bool be_wrapper;
        OrbisVideoCoreResourceInfo info;
        std::uint64_t address;
    };

    static const char* Word(bool be_wrapper) {
        return be_wrapper ? "BeWrapper" : "Standard";
    }

    // Guards `next_id` and `entries`. A release holds it from lookup to erase, so two releases of
    // one id cannot both succeed.
    std::mutex mutex;
    std::uint32_t next_id = 1;
    std::unordered_map<std::uint32_t, Entry> entries;
};

} // namespace

std::int32_t sceVideoCoreAcquireDecoderResourceForBeWrapper(const OrbisVideoCoreResourceInfo* info,
                                                            std::uint64_t address,
                                                            std::uint32_t* id) {
    return VideoCoreServer::Instance().AcquireResource(info, address, id, true);
}

std::int32_t sceVideoCoreReleaseDecoderResourceForBeWrapper(std::uint32_t id) {
    return VideoCoreServer::Instance().ReleaseResource(id, true);
}

std::int32_t sceVideoCoreAcquireDecoderResource(const OrbisVideoCoreResourceInfo* info,
                                                std::uint64_t address, std::uint32_t* id) {
    return VideoCoreServer::Instance().AcquireResource(info, address, id, false);
}

std::int32_t sceVideoCoreReleaseDecoderResource(std::uint32_t id) {
    return VideoCoreServer::Instance().ReleaseResource(id, false);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("vDenqj6dzGk", sceVideoCoreAcquireDecoderResourceForBeWrapper);
    add("dlG8cpQGq64", sceVideoCoreReleaseDecoderResourceForBeWrapper);
    add("9eP06So7cfY", sceVideoCoreAcquireDecoderResource);
    add("k2ZyhP7QdaA", sceVideoCoreReleaseDecoderResource);
}

} // namespace Libraries::VideoCore

/*
 * Resolves names and addresses for the game through the host's resolver, either on the calling
 * thread or on a detached one that reports through the object table. A start call checks its
 * arguments and packs them into a request; RunLookup then claims the resolver, RunRequest does the
 * slow lookup with no lock held, and ApplyOutcome writes the answer into the game's memory. Each
 * asynchronous run carries a generation number, so a thread whose lookup was aborted finds a
 * different number and drops its answer. Creation ties a resolver to a memory pool, and
 * destruction gives that pool user back.
 */
#include "core/libraries/net/net_resolver.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/logging/log.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_log.h"
#include "core/memory.h"
#include "core/net/host_socket.h"
#include "core/net/object_table.h"

namespace Libraries::Net {

namespace {

constexpr std::int32_t FlagAsync = 0x1;
constexpr std::int32_t FlagNoNumeric = 0x10000;
constexpr std::uint32_t Localhost = 0x0100007F; // 127.0.0.1 in network order, as stored

// Shared between the table and a running lookup thread, so it can outlive its table entry. The
// lock guards all fields except the name, which is set before the resolver enters the table.
struct Resolver {
    std::string name;
    std::mutex lock;
    // Set while an asynchronous lookup runs; a synchronous one does not set it.
    bool busy = false;
    bool destroyed = false;
    // Raised by each asynchronous start and by each abort of a running lookup. A start makes it 1,
    // an abort makes it 2, and the thread that was given 1 then leaves without writing.
    std::uint64_t generation = 0;
    // What sceNetResolverGetError reports: the result of the last finished or aborted lookup, and
    // 0 while an asynchronous one runs.
    std::int32_t status = 0;
    // Left by an abort that found nothing running. The next lookup in that direction fails once
    // and clears the flag.
    bool abort_next_forward = false;
    bool abort_next_reverse = false;
};

enum class LookupKind { Forward, Reverse };

// Pointers into the game's memory. Either may be null, but ResolverStartNtoa refuses a request
// where both are.
struct ResolverOutput {
    OrbisNetInAddr* addr = nullptr;
    OrbisNetResolverRecords* records = nullptr;
};

struct ForwardRequest {
    std::string hostname;
    bool allow_numeric = true;
    ResolverOutput output;
};

struct ReverseRequest {
    std::uint32_t address = 0;
    char* buffer = nullptr;
    std::int32_t length = 0;
};

using Request = std::variant<ForwardRequest, ReverseRequest>;

// A lookup's result, held apart from the game's memory until ApplyOutcome copies it. A forward
// outcome with status 0 must have at least one address, since ApplyOutcome takes the first without
// a test.
struct Outcome {
    std::int32_t status = 0;
    std::vector<std::uint32_t> addresses;
    std::string name;
};

// Guards the resolver table and the installed network check.
std::mutex g_table_mutex;
std::map<std::int32_t, std::shared_ptr<Resolver>> g_resolvers;
std::function<bool()> g_network_check;

// Guards the pool hooks and the map from resolver to pool. sceNetResolverCreate takes the table
// mutex while holding this one, so code holding the table mutex must not take this. The pool hooks
// run under it and must not come back into a function that locks it.
std::mutex g_pool_mutex;
ResolverPoolHooks g_pool_hooks;
std::map<std::int32_t, std::int32_t> g_resolver_pools;

// Hands out a shared reference, so the resolver stays valid after the table mutex is released,
// even if it is destroyed meanwhile.
std::shared_ptr<Resolver> FindResolver(std::int32_t rid) {
    std::scoped_lock lock{g_table_mutex};
    const auto found = g_resolvers.find(rid);
    return found == g_resolvers.end() ? nullptr : found->second;
}

// The installed check, else the kernel integration's network hook.
bool NetworkConnected() {
    // Copied under the mutex and called outside it, so a slow check does not block the table. With
    // neither a check nor a hook installed, the network counts as connected.
    std::function<bool()> check;
    {
        std::scoped_lock lock{g_table_mutex};
        check = g_network_check;
    }
    if (!check) {
        check = GetKernelIntegration().network_connected;
    }
    return !check || check();
}

std::string StatusName(std::int32_t status) {
    return ResultText(static_cast<std::uint32_t>(status));
}

std::string DottedQuad(std::uint32_t address) {
    // Reads the bytes in memory order, so an address stored in network order prints correctly
    // whatever the host's byte order is.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The host resolver's error as the game's status; "no data" is "no such host" for names only.
std::int32_t MapLookupError(int code, bool forward) {
    if (code == EAI_NONAME || (forward && code == EAI_NODATA)) {
        return ResolverStatus::NoHost;
    }
    if (code == EAI_FAIL) {
        return ResolverStatus::ServerFailure;
    }
    if (code == EAI_AGAIN) {
        return ResolverStatus::TimedOut;
    }
    return ResolverStatus::Internal;
}

Outcome ForwardLookup(std::string name, bool allow_numeric) {
    const std::string hostname = name;
    // One trailing dot is dropped, so "example.com." is looked up as "example.com". The log lines
    // at the end keep the game's spelling.
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    Outcome outcome;
    in_addr numeric{};
    // Compares only the first nine characters, so "localhost.localdomain" is answered here too.
    if (name.size() >= 9 && name.compare(0, 9, "localhost") == 0) {
        outcome.addresses.push_back(Localhost);
    } else if (allow_numeric && inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
        outcome.addresses.push_back(numeric.s_addr);
    } else if (!NetworkConnected()) {
        outcome.status = ResolverStatus::NoDns;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Asking for one socket type keeps getaddrinfo from listing the same address once per
        // type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* answers = nullptr;
        const int code = getaddrinfo(name.c_str(), nullptr, &hints, &answers);
        if (code != 0) {
            LOG_WARNING(Lib_Net, "lookup of {} failed: {}", name, code);
            outcome.status = MapLookupError(code, true);
        } else {
            // The limit also protects ApplyOutcome, which uses the position in this list as the
            // index into the game's record array.
            for (const addrinfo* answer = answers;
                 answer != nullptr && outcome.addresses.size() < MaxResolverRecords;
                 answer = answer->ai_next) {
                if (answer->ai_family != AF_INET || answer->ai_addr == nullptr ||
                    answer->ai_addrlen < sizeof(sockaddr_in)) {
                    continue;
                }
                sockaddr_in host{};
                std::memcpy(&host, answer->ai_addr, sizeof(host));
                const std::uint32_t address = host.sin_addr.s_addr;
                // Repeated addresses are dropped and the first order is kept: A, B, A gives A, B.
                if (std::find(outcome.addresses.begin(), outcome.addresses.end(), address) ==
                    outcome.addresses.end()) {
                    outcome.addresses.push_back(address);
                }
            }
            freeaddrinfo(answers);
            // The host's lookup succeeded but gave no usable IPv4 address. Setting a status here
            // keeps an empty list from passing as success.
            if (outcome.addresses.empty()) {
                outcome.status = ResolverStatus::NoRecord;
            }
        }
    }
    if (outcome.status == 0) {
        std::string list;
        for (std::size_t i = 0; i < outcome.addresses.size(); ++i) {
            list += fmt::format("{}{}", i == 0 ? "" : ", ", DottedQuad(outcome.addresses[i]));
        }
        LOG_INFO(Lib_Net, "{} resolved to {}", hostname, list);
    } else {
        LOG_INFO(Lib_Net, "{} not resolved: {}", hostname, StatusName(outcome.status));
    }
    return outcome;
}

Outcome ReverseLookup(std::uint32_t address) {
    Outcome outcome;
    if (address == Localhost) {
        outcome.name = "localhost";
    } else if (!NetworkConnected()) {
        outcome.status = ResolverStatus::NoDns;
    } else {
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_addr.s_addr = address;
        char buffer[1025]{};
        // NI_NAMEREQD makes the call fail when the address has no name; without it the numeric
        // text would come back as if it were one.
        const int code = getnameinfo(reinterpret_cast<const sockaddr*>(&host), sizeof(host), buffer,
                                     sizeof(buffer), nullptr, 0, NI_NAMEREQD);
        if (code == 0) {
            outcome.name = buffer;
        } else {
            outcome.status = MapLookupError(code, false);
        }
    }
    LOG_INFO(Lib_Net, "reverse lookup of {}: {}", DottedQuad(address),
             outcome.status == 0 ? outcome.name : StatusName(outcome.status));
    return outcome;
}

// The type held in the variant picks the direction. It runs with no resolver lock held and touches
// none of the game's buffers.
Outcome RunRequest(const Request& request) {
    if (const auto* forward = std::get_if<ForwardRequest>(&request)) {
        return ForwardLookup(forward->hostname, forward->allow_numeric);
    }
    return ReverseLookup(std::get<ReverseRequest>(request).address);
}

// Writes a successful outcome into the game's buffers and answers the status to store. The
// buffers are checked here, when they are written: an asynchronous lookup ends at any time.
std::int32_t ApplyOutcome(const Request& request, const Outcome& outcome) {
    // A failed lookup leaves the game's buffers as they were.
    if (outcome.status != 0) {
        return outcome.status;
    }
    if (const auto* forward = std::get_if<ForwardRequest>(&request)) {
        // Both buffers are checked before either is written, so a refused request does not leave
        // one of them filled.
        const ResolverOutput& out = forward->output;
        if ((out.addr != nullptr && !Core::GuestCanWrite(out.addr, sizeof(*out.addr))) ||
            (out.records != nullptr && !Core::GuestCanWrite(out.records, sizeof(*out.records)))) {
            return ResolverStatus::Invalid;
        }
        if (out.addr != nullptr) {
            out.addr->inaddr_addr = outcome.addresses.front();
        }
        if (out.records != nullptr) {
            // Cleared first, so entries past the count read as zero instead of old data.
            std::memset(out.records, 0, sizeof(*out.records));
            const auto count = static_cast<std::uint32_t>(outcome.addresses.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                out.records->records[i].address = outcome.addresses[i];
                out.records->records[i].family = 2;
            }
            out.records->count = count;
            out.records->count2 = count;
        }
        return 0;
    }
    const auto& reverse = std::get<ReverseRequest>(request);
    // The terminator counts: "localhost" needs 10 bytes, so a length of 9 gives NoSpace and 10
    // fits. The cast to unsigned relies on ResolverStartAton having refused lengths below 1.
    if (outcome.name.size() + 1 > static_cast<std::size_t>(reverse.length)) {
        return ResolverStatus::NoSpace;
    }
    if (!Core::GuestCanWrite(reverse.buffer, outcome.name.size() + 1)) {
        return ResolverStatus::Invalid;
    }
    std::memcpy(reverse.buffer, outcome.name.c_str(), outcome.name.size() + 1);
    return 0;
}

// The thread is detached, so it takes its own reference to the resolver and its own copy of the
// request; the start call has usually returned long before it ends.
void LookupThread(std::shared_ptr<Resolver> resolver, std::int32_t rid, std::uint64_t generation,
                  Request request) {
    const Outcome outcome = RunRequest(request);
    std::scoped_lock lock{resolver->lock};
    // Checked under the same lock that covers the write below. An abort or a destroy thus either
    // waits for the write to finish or prevents it, and the game's buffers are not touched by this
    // thread once that call has returned.
    if (resolver->destroyed || resolver->generation != generation) {
        return;
    }
    // The status is stored before completion is signalled, so a waiter woken by it reads the final
    // result.
    resolver->status = ApplyOutcome(request, outcome);
    resolver->busy = false;
    Core::Net::CompleteExternal(rid, false);
}

// An asynchronous call answers 0 for "started", and the result comes later through the stored
// status. A synchronous call answers the result itself and stores it as well.
std::int32_t RunLookup(std::int32_t rid, LookupKind kind, Request request, bool async) {
    const auto resolver = FindResolver(rid);
    if (!resolver) {
        return ResolverStatus::BadResolver;
    }
    std::unique_lock lock{resolver->lock};
    // Refused without changing the stored status, which belongs to the lookup still running.
    if (resolver->busy) {
        return ResolverStatus::Busy;
    }
    bool& abort_next =
        kind == LookupKind::Forward ? resolver->abort_next_forward : resolver->abort_next_reverse;
    // Reads and clears the flag in one step, so one preserved abort costs exactly one lookup. The
    // other direction's flag is left alone.
    if (std::exchange(abort_next, false)) {
        LOG_DEBUG(Lib_Net, "resolver {}: lookup fails with a preserved abort", rid);
        resolver->status = ResolverStatus::Aborted;
        return ResolverStatus::Aborted;
    }
    if (async) {
        // All three fields are set before the thread exists, so an abort that comes right after
        // the unlock finds the lookup running, and the thread carries the number of its own run.
        resolver->busy = true;
        resolver->status = 0;
        const std::uint64_t generation = ++resolver->generation;
        lock.unlock();
        std::thread(LookupThread, resolver, rid, generation, std::move(request)).detach();
        return 0;
    }
    // Released for the length of the lookup, which can block on the network; status queries on the
    // same resolver would otherwise wait for it.
    lock.unlock();
    const Outcome outcome = RunRequest(request);
    lock.lock();
    resolver->status = ApplyOutcome(request, outcome);
    return resolver->status;
}

// The start calls leave the code's low byte in the net errno and nothing else.
std::int32_t StartAnswer(std::int32_t answer) {
    if (answer < 0) {
        *sceNetErrnoLoc() = answer & 0xFF;
    }
    return answer;
}

std::int32_t ResolverStartNtoa(std::int32_t rid, const char* hostname, ResolverOutput output,
                               bool async, bool no_numeric) {
    // The resolver is checked before the arguments, so an unknown id gives BadResolver even when
    // the hostname is bad as well.
    if (!FindResolver(rid)) {
        return ResolverStatus::BadResolver;
    }
    if (hostname == nullptr || (output.addr == nullptr && output.records == nullptr)) {
        return ResolverStatus::Invalid;
    }
    // Measures one byte past the limit, so a name of exactly MaxResolverHostname characters is
    // told apart from a longer one. Unreadable and empty names are refused too.
    const auto length = Core::GuestStringLength(hostname, MaxResolverHostname + 1);
    if (!length || *length == 0 || *length > MaxResolverHostname) {
        return ResolverStatus::Invalid;
    }
    // Checked early so that a bad pointer fails the start call itself. ApplyOutcome checks again,
    // because the memory may have changed by the time an asynchronous lookup ends.
    if ((output.addr != nullptr && !Core::GuestCanWrite(output.addr, sizeof(*output.addr))) ||
        (output.records != nullptr &&
         !Core::GuestCanWrite(output.records, sizeof(*output.records)))) {
        return ResolverStatus::Invalid;
    }
    // The hostname is copied, so the game may reuse its text as soon as the call returns. The
    // output buffers are kept as pointers and must stay usable until the lookup ends.
    ForwardRequest request{std::string(hostname, *length), !no_numeric, output};
    return RunLookup(rid, LookupKind::Forward, std::move(request), async);
}

std::int32_t ResolverStartAton(std::int32_t rid, const OrbisNetInAddr* addr, char* buffer,
                               std::int32_t length, bool async) {
    if (!FindResolver(rid)) {
        return ResolverStatus::BadResolver;
    }
    if (length < 1 || buffer == nullptr || addr == nullptr ||
        !Core::GuestCanRead(addr, sizeof(*addr))) {
        return ResolverStatus::Invalid;
    }
    // The address is read now and kept by value. Whether the buffer can be written is tested only
    // in ApplyOutcome, once the length of the name is known.
    ReverseRequest request{addr->inaddr_addr, buffer, length};
    return RunLookup(rid, LookupKind::Reverse, request, async);
}

// A hostname for a log line: the game's text when it is readable and of a sane length.
std::string LoggedName(const char* hostname) {
    if (hostname == nullptr) {
        return {};
    }
    const auto length = Core::GuestStringLength(hostname, MaxResolverHostname + 1);
    return length ? std::string(hostname, *length) : std::string{};
}

std::int32_t StartNtoaRecords(std::int32_t rid, const char* hostname,
                              OrbisNetResolverRecords* records, std::int32_t timeout,
                              std::int32_t retry, std::int32_t flags) {
    LOG_INFO(Lib_Net, "rid = {}, hostname = {}, timeout = {}, retry = {}, flags = {:#x}", rid,
             LoggedName(hostname), timeout, retry, flags);
    return StartAnswer(ResolverStartNtoa(rid, hostname, {nullptr, records},
                                         (flags & FlagAsync) != 0, (flags & FlagNoNumeric) != 0));
}

} // namespace

void SetResolverPoolHooks(ResolverPoolHooks hooks) {
    std::scoped_lock lock{g_pool_mutex};
    g_pool_hooks = std::move(hooks);
}

void SetResolverNetworkCheck(std::function<bool()> check) {
    std::scoped_lock lock{g_table_mutex};
    g_network_check = std::move(check);
}

// The id comes from the object table, so a resolver shares its number range with the table's other
// objects. A failure comes back as the negated errno, for example 24 as -24, which keeps it apart
// from a valid id.
std::int32_t CreateResolver(const std::string& name) {
    const Core::Net::Result created = Core::Net::CreateExternal();
    if (!created.ok()) {
        return -static_cast<std::int32_t>(created.error);
    }
    const auto rid = static_cast<std::int32_t>(created.value);
    auto resolver = std::make_shared<Resolver>();
    resolver->name = name;
    std::scoped_lock lock{g_table_mutex};
    g_resolvers[rid] = std::move(resolver);
    return rid;
}

// Takes the resolver out of the table, marks it destroyed and closes its id, in that order. A
// second call for the same id finds no entry and gives EBADF.
std::uint32_t DestroyResolver(std::int32_t rid) {
    std::shared_ptr<Resolver> resolver;
    {
        std::scoped_lock lock{g_table_mutex};
        const auto found = g_resolvers.find(rid);
        if (found == g_resolvers.end()) {
            return Core::Net::Host::ErrEBADF;
        }
        resolver = std::move(found->second);
        g_resolvers.erase(found);
    }
    {
        std::scoped_lock lock{resolver->lock};
        // A lookup thread may still hold the resolver; this flag makes it drop its answer. Taking
        // the lock first waits for a thread that is already writing.
        resolver->destroyed = true;
    }
    // Closed after the table entry is gone, so if the number is handed out again, the new
    // resolver's entry is not the one erased above.
    Core::Net::CloseExternal(rid);
    return 0;
}

// Does nothing for an id without a pool entry, as with a resolver made directly through
// CreateResolver.
void ReleaseResolverPool(std::int32_t rid) {
    std::scoped_lock lock{g_pool_mutex};
    const auto found = g_resolver_pools.find(rid);
    if (found == g_resolver_pools.end()) {
        return;
    }
    if (g_pool_hooks.remove_user) {
        g_pool_hooks.remove_user(found->second);
    }
    g_resolver_pools.erase(found);
}

std::int32_t sceNetResolverCreate(const char* name, std::int32_t poolid, std::int32_t flags) {
    // A null name counts as an empty one; a name that cannot be read gives no length and is
    // refused below.
    const auto name_length =
        name == nullptr ? std::optional<std::size_t>{0} : Core::GuestStringLength(name, 32);
    LOG_INFO(Lib_Net, "name = {}, poolid = {}, flags = {:#x}",
             name_length ? std::string(name == nullptr ? "" : name, *name_length) : std::string{},
             poolid, flags);
    if (flags != 0) {
        return NetFail(Core::Net::Host::ErrEINVAL, false);
    }
    if (!name_length) {
        return NetFail(Core::Net::Host::ErrEINVAL, false);
    }
    // The limit of 32 includes the terminator, so the longest accepted name has 31 characters.
    if (*name_length >= 32) {
        return NetFail(63, false); // ENAMETOOLONG
    }
    // Held until the map entry is written, so the pool's user and the entry that later releases it
    // appear together.
    std::scoped_lock lock{g_pool_mutex};
    // Registers the resolver as a user of the pool before creating it. With no hook installed,
    // every pool id counts as unknown.
    if (!g_pool_hooks.add_user || !g_pool_hooks.add_user(poolid)) {
        LOG_ERROR(Lib_Net, "unknown memory pool id {}", poolid);
        return NetFail(Core::Net::Host::ErrEBADF, false);
    }
    const std::int32_t rid = CreateResolver(std::string(name == nullptr ? "" : name, *name_length));
    if (rid < 0) {
        // Gives back the user added above; no map entry exists yet, so ReleaseResolverPool could
        // not do it later.
        if (g_pool_hooks.remove_user) {
            g_pool_hooks.remove_user(poolid);
        }
        return NetFail(static_cast<std::uint32_t>(-rid), false);
    }
    g_resolver_pools[rid] = poolid;
    return rid;
}

std::int32_t sceNetResolverDestroy(std::int32_t rid) {
    LOG_DEBUG(Lib_Net, "rid = {}", rid);
    if (const std::uint32_t error = DestroyResolver(rid); error != 0) {
        return NetFail(error, false);
    }
    // Reached only when the destroy succeeded, so a repeated destroy does not release the pool
    // twice.
    ReleaseResolverPool(rid);
    return 0;
}

std::int32_t sceNetResolverGetError(std::int32_t rid, std::int32_t* status) {
    if (status == nullptr || !Core::GuestCanWrite(status, sizeof(*status))) {
        return NetFail(Core::Net::Host::ErrEINVAL, false);
    }
    const auto resolver = FindResolver(rid);
    std::int32_t read = 0;
    if (resolver) {
        // The lock covers only the copy; logging and the write into the game's memory follow
        // without it.
        std::scoped_lock lock{resolver->lock};
        read = resolver->status;
    }
    LOG_DEBUG(Lib_Net, "rid = {}, status = {:#x}", rid, static_cast<std::uint32_t>(read));
    if (!resolver) {
        return NetFail(Core::Net::Host::ErrEBADF, false);
    }
    *status = read;
    return 0;
}

std::int32_t sceNetResolverAbort(std::int32_t rid, std::int32_t flags) {
    LOG_DEBUG(Lib_Net, "rid = {}, flags = {:#x}", rid, flags);
    const auto resolver = FindResolver(rid);
    if (!resolver) {
        return NetFail(Core::Net::Host::ErrEBADF, false);
    }
    std::scoped_lock lock{resolver->lock};
    // A running lookup is ended at once from the game's side: the raised generation disowns its
    // thread, which may still be inside the host's resolver. The resolver can take a new lookup
    // right away, and the flags play no part in this branch.
    if (resolver->busy) {
        ++resolver->generation;
        resolver->busy = false;
        resolver->status = ResolverStatus::Aborted;
        Core::Net::CompleteExternal(rid, true);
        LOG_DEBUG(Lib_Net, "resolver {}: running lookup aborted", rid);
    } else {
        LOG_DEBUG(Lib_Net, "resolver {}: abort with nothing running, flags {:#x}", rid, flags);
        // Bit 0x1 marks the next forward lookup and 0x2 the next reverse one, so 0x3 marks both
        // and 0 neither. Earlier marks are kept, but two aborts in a row still fail only one
        // lookup.
        resolver->abort_next_forward = resolver->abort_next_forward || (flags & 0x1) != 0;
        resolver->abort_next_reverse = resolver->abort_next_reverse || (flags & 0x2) != 0;
    }
    return 0;
}

std::int32_t sceNetResolverStartNtoa(std::int32_t rid, const char* hostname, OrbisNetInAddr* addr,
                                     std::int32_t timeout, std::int32_t retry, std::int32_t flags) {
    LOG_INFO(Lib_Net, "rid = {}, hostname = {}, timeout = {}, retry = {}, flags = {:#x}", rid,
             LoggedName(hostname), timeout, retry, flags);
    // Only the single-address output is filled in, so ApplyOutcome stores the first address found
    // and the others appear in the log alone.
    return StartAnswer(ResolverStartNtoa(rid, hostname, {addr, nullptr}, (flags & FlagAsync) != 0,
                                         (flags & FlagNoNumeric) != 0));
}

std::int32_t sceNetResolverStartNtoaMultipleRecords(std::int32_t rid, const char* hostname,
                                                    OrbisNetResolverRecords* records,
                                                    std::int32_t timeout, std::int32_t retry,
                                                    std::int32_t flags) {
    return StartNtoaRecords(rid, hostname, records, timeout, retry, flags);
}

std::int32_t sceNetResolverStartNtoaMultipleRecordsEx(std::int32_t rid, const char* hostname,
                                                      OrbisNetResolverRecords* records,
                                                      std::int32_t timeout, std::int32_t retry,
                                                      std::int32_t flags) {
    constexpr std::int32_t known = 0x1 | 0x10000 | 0x100000 | 0x200000 | 0x1000000 | 0x2000000;
    // A bit outside the known set is refused before the resolver is looked at: flags of 0x2 give
    // Invalid. The resolver's stored status stays unchanged here and in the branch below.
    if ((flags & ~known) != 0) {
        return StartAnswer(ResolverStatus::Invalid);
    }
    // Tests two bits together: only 0x1000000 on its own is turned away. With 0x2000000, both bits
    // or neither, the call goes on to the IPv4 lookup.
    if ((flags & 0x3000000) == 0x1000000) {
        LOG_WARNING(Lib_Net, "AAAA lookup of {} not supported", LoggedName(hostname));
        return StartAnswer(ResolverStatus::NoRecord);
    }
    return StartNtoaRecords(rid, hostname, records, timeout, retry, flags);
}

// Here the hostname is the output buffer and len its size with the terminator. In an asynchronous
// call it must stay writable until the lookup ends.
std::int32_t sceNetResolverStartAton(std::int32_t rid, const OrbisNetInAddr* addr, char* hostname,
                                     std::int32_t len, std::int32_t timeout, std::int32_t retry,
                                     std::int32_t flags) {
    LOG_INFO(Lib_Net, "rid = {}, timeout = {}, retry = {}, flags = {:#x}", rid, timeout, retry,
             flags);
    return StartAnswer(ResolverStartAton(rid, addr, hostname, len, (flags & FlagAsync) != 0));
}

} // namespace Libraries::Net

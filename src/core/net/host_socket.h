// The host side of guest networking: non-blocking, close-on-exec Linux sockets whose failures
// come back in the console's errno numbering, wake handles through which one thread ends
// another's wait, a readiness wait over a socket and a wake handle, and a host epoll instance
// that carries its own wake handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

struct sockaddr;

namespace Core::Net {

namespace Host {
// A console errno; 0 is success.
using Error = std::uint32_t;
} // namespace Host

// What every guest-object operation returns: a count, a descriptor or -1, with its error.
struct Result {
    std::int64_t value = 0;
    Host::Error error = 0;

    static Result Ok(std::int64_t value) {
        return {value, 0};
    }
    static Result Fail(Host::Error error) {
        return {-1, error};
    }
    bool ok() const {
        return error == 0;
    }
};

namespace Host {

// The console's errno values the network code names itself.
enum : Error {
    ErrEPERM = 1,
    ErrENOENT = 2,
    ErrEINTR = 4,
    ErrEBADF = 9,
    ErrENOMEM = 12,
    ErrEACCES = 13,
    ErrEFAULT = 14,
    ErrENOTBLK = 15,
    ErrEEXIST = 17,
    ErrEINVAL = 22,
    ErrENFILE = 23,
    ErrEMFILE = 24,
    ErrEPIPE = 32,
    ErrEWOULDBLOCK = 35,
    ErrEINPROGRESS = 36,
    ErrENOTSOCK = 38,
    ErrEDESTADDRREQ = 39,
    ErrEMSGSIZE = 40,
    ErrENOPROTOOPT = 42,
    ErrEPROTONOSUPPORT = 43,
    ErrEOPNOTSUPP = 45,
    ErrEADDRINUSE = 48,
    ErrEADDRNOTAVAIL = 49,
    ErrENETDOWN = 50,
    ErrENOBUFS = 55,
    ErrENOTCONN = 57,
    ErrETIMEDOUT = 60,
    ErrECONNREFUSED = 61,
    ErrEPROTO = 92,
    ErrEINTERNAL = 204,
};

// Internal readiness bits shared by the guest objects.
enum : std::uint32_t {
    EventIn = 1,
    EventOut = 2,
    EventErr = 4,
    EventHup = 8,
};

Error MapErrno(int host_errno);
Error LastError();
bool HostNetworkAvailable();
bool SetNonBlocking(int fd);
bool SetCloseOnExec(int fd);

// A point of the steady clock, or none for no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// A guest time-out in microseconds; 0 or less is no limit.
Deadline DeadlineFromMicros(std::int64_t timeout_us);
// For poll and epoll_wait: -1 without a deadline, else the rest rounded up to whole ms.
int RemainingMillis(const Deadline& deadline);

int OpenSocket(int family, int type, int protocol, Error* error);
Error OpenSocketPair(int family, int type, int protocol, int fds[2]);
Error SetReuse(int fd, bool reuse_address, bool reuse_port);
Error Bind(int fd, const sockaddr* address, std::uint32_t length);
Error Listen(int fd, int backlog);
Error Shutdown(int fd, int how);
Error Connect(int fd, const sockaddr* address, std::uint32_t length);
int Accept(int fd, sockaddr* address, std::uint32_t* length, Error* error);
Result Send(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
            std::uint32_t address_length);
Result Receive(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
               std::uint32_t* address_length);
Error PendingError(int fd);
Result BytesReadable(int fd);
// Before a stream socket is closed: a blocking one waits out its linger time, a non-blocking
// one stops lingering.
void PrepareLingeringClose(int fd, bool blocking);
void Close(int fd);

// One eventfd in both descriptors; -1 in both when not open.
struct WakeHandle {
    int read_fd = -1;
    int write_fd = -1;
    bool signalled = false;

    void Open();
    void Close();
    void Signal() const;
    void Drain() const;
    // The level form, for objects whose readiness is a state.
    void SetSignalled(bool on);
    bool IsOpen() const {
        return read_fd >= 0;
    }
};

enum class WaitResult { Ready = 0, TimedOut = 1, Woken = 2, Failed = 3 };

// Waits until the socket is ready for `events` (EventIn and/or EventOut), the wake handle is
// signalled (reported first) or the deadline passes. Failed leaves errno for LastError.
WaitResult WaitReady(int fd, std::uint32_t events, const WakeHandle& wake,
                     const Deadline& deadline);

struct EpollEvent {
    std::uint64_t data;
    std::uint32_t events;
};

// A host epoll instance whose own wake handle is registered under the data all ones.
struct Epoll {
    static constexpr std::uint64_t WakeData = ~std::uint64_t{0};
    static constexpr std::uint32_t MaxEventsPerWait = 64;

    int epoll_fd = -1;
    WakeHandle wake;

    void Create();
    bool IsValid() const {
        return epoll_fd >= 0;
    }
    Error Add(int fd, std::uint64_t data, std::uint32_t events);
    Error Modify(int fd, std::uint64_t data, std::uint32_t events);
    Error Remove(int fd);
    struct WaitOutcome {
        std::uint32_t count = 0;
        bool woken = false;
        Error error = 0;
    };
    WaitOutcome Wait(EpollEvent* out, std::uint32_t max, const Deadline& deadline);
    void SignalWake() const {
        wake.Signal();
    }
    void DrainWake() const {
        wake.Drain();
    }
    void Destroy();
};

// Event bit conversions to and from the host's epoll and poll bits.
std::uint32_t ToHostEpollEvents(std::uint32_t events);
std::uint32_t FromHostEpollEvents(std::uint32_t host_events);
short ToPollEvents(std::uint32_t events);

} // namespace Host
} // namespace Core::Net

// The reliable byte stream of a P2P stream socket: TCP segments carried one per segment frame,
// and the per-connection protocol machine (opening, acceptance, retransmission with an RTT
// estimate, slow start, fast retransmit and NewReno recovery, zero-window probes, closing).
// It keeps no lock: the transport calls it under its own mutex, with the time passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/net/host_socket.h"
#include "core/net/p2p_frame.h"

namespace Core::Net::P2P {

namespace SegmentFlag {
constexpr std::uint8_t Fin = 0x01;
constexpr std::uint8_t Syn = 0x02;
constexpr std::uint8_t Rst = 0x04;
constexpr std::uint8_t Psh = 0x08;
constexpr std::uint8_t Ack = 0x10;
} // namespace SegmentFlag

struct SegmentHeader {
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::uint32_t sequence = 0;
    std::uint32_t acknowledgement = 0;
    std::uint8_t flags = 0;
    std::uint16_t window = 0;
    std::uint16_t mss = 0;
    bool has_mss = false;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    bool valid = false;
};

enum class StreamState : std::uint8_t {
    Closed = 0,
    SynSent = 1,
    SynReceived = 2,
    Established = 3,
    FinWait1 = 4,
    FinWait2 = 5,
    CloseWait = 6,
    Closing = 7,
    LastAck = 8,
    TimeWait = 9,
};

struct StreamParameters {
    std::uint32_t receive_buffer = 65535;
    std::uint32_t send_buffer = 32768;
    std::uint16_t mss = 1200;
    std::uint64_t initial_rto_ms = 1000;
    std::uint64_t min_rto_ms = 200;
    std::uint64_t max_rto_ms = 60000;
    std::uint64_t delayed_ack_ms = 40;
    std::uint64_t time_wait_ms = 2000;
    std::uint32_t syn_retries = 6;
    std::uint32_t data_retries = 12;
};

// The smallest MSS taken from a peer's SYN: below it a peer could stall the stream or make the
// window arithmetic divide by zero.
constexpr std::uint16_t MinPeerMss = 64;

std::vector<std::uint8_t> BuildSegment(const AddressPair& addresses, std::uint16_t source_port,
                                       std::uint16_t destination_port, std::uint32_t sequence,
                                       std::uint32_t acknowledgement, std::uint8_t flags,
                                       std::uint16_t window, std::optional<std::uint16_t> mss,
                                       const std::uint8_t* data, std::size_t length);
// With `verify`, the checksum must match that conversation's addresses.
SegmentHeader ParseSegment(const std::uint8_t* bytes, std::size_t length,
                           const AddressPair* verify);
// The reply to a segment that belongs to no connection; none for a reset.
std::optional<std::vector<std::uint8_t>> BuildReset(const AddressPair& addresses,
                                                    const SegmentHeader& segment);

// Steady-clock nanoseconds.
using StreamTime = std::int64_t;

struct StreamResult {
    std::size_t count = 0;
    Host::Error error = 0;
};

class StreamControlBlock {
public:
    using SendCallback = std::function<void(const std::vector<std::uint8_t>&)>;

    StreamControlBlock(const StreamParameters& parameters, const AddressPair& addresses,
                       std::uint16_t local_port, std::uint16_t remote_port, std::uint32_t iss,
                       SendCallback send);

    void Connect(StreamTime now);
    void AcceptSyn(const SegmentHeader& syn, StreamTime now);
    void Input(const SegmentHeader& segment, StreamTime now);
    void OnTimers(StreamTime now);
    std::optional<StreamTime> NextDeadline() const;
    StreamResult Send(const std::uint8_t* bytes, std::size_t length, StreamTime now);
    StreamResult Receive(std::uint8_t* buffer, std::size_t length, bool peek);
    void Shutdown(StreamTime now);
    void Close(StreamTime now);
    void Abort();
    bool IsReadable() const;
    bool IsWritable() const;

    StreamState State() const {
        return state;
    }
    Host::Error Error() const {
        return error;
    }
    bool PeerFinReceived() const {
        return fin_received;
    }
    std::uint16_t EffectiveMss() const {
        return eff_mss;
    }
    std::uint32_t CongestionWindow() const {
        return cwnd;
    }
    std::uint32_t SlowStartThreshold() const {
        return ssthresh;
    }
    std::uint32_t ReceiveWindow() const;
    std::size_t QueuedToRead() const {
        return receive_queue.size();
    }
    std::size_t OutOfOrderBytes() const {
        return ooo_bytes;
    }
    std::uint64_t Retransmissions() const {
        return retransmissions;
    }
    StreamTime RetransmitTimeout() const {
        return rto;
    }
    std::uint16_t LocalPort() const {
        return local_port;
    }
    std::uint16_t RemotePort() const {
        return remote_port;
    }

private:
    struct Timer {
        StreamTime deadline = 0;
        bool armed = false;
        void Arm(StreamTime at) {
            deadline = at;
            armed = true;
        }
        void ArmUnlessArmed(StreamTime at) {
            if (!armed) {
                Arm(at);
            }
        }
        bool Expired(StreamTime now) const {
            return armed && now >= deadline;
        }
    };

    void SendSegment(std::uint32_t sequence, std::uint8_t flags, const std::uint8_t* data = nullptr,
                     std::size_t length = 0, bool with_mss = false);
    void SendPureAck();
    void SendData(std::uint32_t sequence, std::uint32_t count);
    void TakeSyn(const SegmentHeader& syn);
    void StartTiming(std::uint32_t sequence, StreamTime now);
    void TakeRttSample(std::uint32_t ack, StreamTime now);
    void Terminate(Host::Error error_value);
    void DisarmAll();
    void EnterTimeWait(StreamTime now);
    bool AcknowledgementProcessing(const SegmentHeader& segment, StreamTime now);
    void NewAcknowledgement(std::uint32_t ack, StreamTime now);
    void DuplicateAcknowledgement();
    void RetransmitOne();
    void TextProcessing(const SegmentHeader& segment, StreamTime now);
    void Output(StreamTime now);
    void RetransmissionTimeout(StreamTime now);
    std::uint32_t QueueEnd() const;
    bool OurFinAcknowledged() const;

    StreamParameters parameters;
    AddressPair addresses;
    std::uint16_t local_port;
    std::uint16_t remote_port;
    SendCallback send;
    StreamState state = StreamState::Closed;
    Host::Error error = 0;

    std::uint32_t iss;
    std::uint32_t snd_una;
    std::uint32_t snd_nxt;
    std::uint32_t snd_max;
    std::uint32_t queue_seq;
    std::uint32_t snd_wnd = 0;
    std::uint32_t snd_wl1 = 0;
    std::uint32_t snd_wl2 = 0;
    std::uint16_t eff_mss = 536;
    std::deque<std::uint8_t> send_queue;
    bool fin_queued = false;
    bool fin_sent = false;
    std::uint32_t cwnd = 0;
    std::uint32_t ssthresh = 0x7FFFFFFF;
    std::uint32_t dupacks = 0;
    bool in_recovery = false;
    std::uint32_t recover = 0;
    StreamTime srtt = 0;
    StreamTime rttvar = 0;
    bool rtt_valid = false;
    StreamTime rto;
    bool timing = false;
    std::uint32_t timed_sequence = 0;
    StreamTime timed_at = 0;
    std::uint32_t retries = 0;
    StreamTime persist_interval = 0;
    Timer retransmit_timer;
    Timer persist_timer;
    Timer delayed_ack_timer;
    Timer time_wait_timer;
    std::uint32_t irs = 0;
    std::uint32_t rcv_nxt = 0;
    std::deque<std::uint8_t> receive_queue;
    std::uint64_t rcv_offset = 0;
    std::map<std::uint64_t, std::vector<std::uint8_t>> out_of_order;
    std::size_t ooo_bytes = 0;
    std::optional<std::uint32_t> fin_seq;
    bool fin_received = false;
    std::uint32_t unacked_segments = 0;
    std::uint32_t last_window = 0;
    std::uint64_t retransmissions = 0;
};

} // namespace Core::Net::P2P

#include "core/net/p2p_stream.h"

#include <algorithm>
#include <cstring>

#include <sys/socket.h>

namespace Core::Net::P2P {

namespace {

using namespace SegmentFlag;

constexpr StreamTime Millis(std::uint64_t ms) {
    return static_cast<StreamTime>(ms) * 1'000'000;
}

bool Lt(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}
bool Le(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b) <= 0;
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t SumWords(const std::uint8_t* data, std::size_t length, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (length % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

std::uint16_t Checksum(const AddressPair& addresses, const std::uint8_t* segment,
                       std::size_t length) {
    const std::size_t address_size = addresses.family == AF_INET6 ? 16 : 4;
    std::uint32_t sum = 0;
    sum = SumWords(addresses.local.data(), address_size, sum);
    sum = SumWords(addresses.remote.data(), address_size, sum);
    std::uint8_t tail[8] = {};
    if (address_size == 16) {
        Put32(tail, static_cast<std::uint32_t>(length));
        tail[7] = 6;
        sum = SumWords(tail, 8, sum);
    } else {
        tail[1] = 6;
        Put16(tail + 2, static_cast<std::uint16_t>(length));
        sum = SumWords(tail, 4, sum);
    }
    sum = SumWords(segment, length, sum);
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

} // namespace

std::vector<std::uint8_t> BuildSegment(const AddressPair& addresses, std::uint16_t source_port,
                                       std::uint16_t destination_port, std::uint32_t sequence,
                                       std::uint32_t acknowledgement, std::uint8_t flags,
                                       std::uint16_t window, std::optional<std::uint16_t> mss,
                                       const std::uint8_t* data, std::size_t length) {
    const std::size_t header = mss ? 24 : 20;
    std::vector<std::uint8_t> bytes(header + length);
    Put16(&bytes[0], source_port);
    Put16(&bytes[2], destination_port);
    Put32(&bytes[4], sequence);
    Put32(&bytes[8], (flags & Ack) != 0 ? acknowledgement : 0);
    bytes[12] = static_cast<std::uint8_t>((header / 4) << 4);
    bytes[13] = flags;
    Put16(&bytes[14], window);
    if (mss) {
        bytes[20] = 2;
        bytes[21] = 4;
        Put16(&bytes[22], *mss);
    }
    if (length > 0) {
        std::memcpy(bytes.data() + header, data, length);
    }
    Put16(&bytes[16], Checksum(addresses, bytes.data(), bytes.size()));
    return bytes;
}

SegmentHeader ParseSegment(const std::uint8_t* bytes, std::size_t length,
                           const AddressPair* verify) {
    SegmentHeader segment;
    if (length < 20) {
        return segment;
    }
    const std::size_t header = static_cast<std::size_t>(bytes[12] >> 4) * 4;
    if (header < 20 || header > length) {
        return segment;
    }
    if (verify != nullptr && Checksum(*verify, bytes, length) != 0) {
        return segment;
    }
    for (std::size_t at = 20; at < header;) {
        const std::uint8_t kind = bytes[at];
        if (kind == 0) {
            break;
        }
        if (kind == 1) {
            ++at;
            continue;
        }
        if (at + 1 >= header) {
            return segment;
        }
        const std::uint8_t size = bytes[at + 1];
        if (size < 2 || at + size > header) {
            return segment;
        }
        if (kind == 2 && size == 4) {
            segment.mss = Get16(bytes + at + 2);
            segment.has_mss = true;
        }
        at += size;
    }
    segment.source_port = Get16(bytes);
    segment.destination_port = Get16(bytes + 2);
    segment.sequence = Get32(bytes + 4);
    segment.acknowledgement = Get32(bytes + 8);
    segment.flags = bytes[13];
    segment.window = Get16(bytes + 14);
    segment.data = bytes + header;
    segment.length = length - header;
    segment.valid = true;
    return segment;
}

std::optional<std::vector<std::uint8_t>> BuildReset(const AddressPair& addresses,
                                                    const SegmentHeader& segment) {
    if ((segment.flags & Rst) != 0) {
        return std::nullopt;
    }
    if ((segment.flags & Ack) != 0) {
        return BuildSegment(addresses, segment.destination_port, segment.source_port,
                            segment.acknowledgement, 0, Rst, 0, std::nullopt, nullptr, 0);
    }
    const std::uint32_t ack = segment.sequence + static_cast<std::uint32_t>(segment.length) +
                              ((segment.flags & Syn) != 0 ? 1 : 0) +
                              ((segment.flags & Fin) != 0 ? 1 : 0);
    return BuildSegment(addresses, segment.destination_port, segment.source_port, 0, ack, Rst | Ack,
                        0, std::nullopt, nullptr, 0);
}

StreamControlBlock::StreamControlBlock(const StreamParameters& parameters,
                                       const AddressPair& addresses, std::uint16_t local_port,
                                       std::uint16_t remote_port, std::uint32_t iss,
                                       SendCallback send)
    : parameters{parameters}, addresses{addresses}, local_port{local_port},
      remote_port{remote_port}, send{std::move(send)}, iss{iss}, snd_una{iss}, snd_nxt{iss},
      snd_max{iss}, queue_seq{iss + 1}, rto{Millis(parameters.initial_rto_ms)} {}

std::uint32_t StreamControlBlock::ReceiveWindow() const {
    const std::int64_t room = static_cast<std::int64_t>(parameters.receive_buffer) -
                              static_cast<std::int64_t>(receive_queue.size());
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(room, 0, 65535));
}

std::uint32_t StreamControlBlock::QueueEnd() const {
    return queue_seq + static_cast<std::uint32_t>(send_queue.size());
}

bool StreamControlBlock::OurFinAcknowledged() const {
    return fin_queued && Lt(QueueEnd(), snd_una);
}

void StreamControlBlock::SendSegment(std::uint32_t sequence, std::uint8_t flags,
                                     const std::uint8_t* data, std::size_t length, bool with_mss) {
    const std::uint32_t window = ReceiveWindow();
    const auto bytes =
        BuildSegment(addresses, local_port, remote_port, sequence, (flags & Ack) != 0 ? rcv_nxt : 0,
                     flags, static_cast<std::uint16_t>(window),
                     with_mss ? std::optional{parameters.mss} : std::nullopt, data, length);
    if ((flags & Ack) != 0) {
        last_window = window;
        unacked_segments = 0;
        delayed_ack_timer.armed = false;
    }
    if (send) {
        send(bytes);
    }
}

void StreamControlBlock::SendPureAck() {
    SendSegment(snd_max, Ack);
}

void StreamControlBlock::SendData(std::uint32_t sequence, std::uint32_t count) {
    const std::size_t offset = sequence - queue_seq;
    if (offset > send_queue.size() || count > send_queue.size() - offset) {
        return;
    }
    std::vector<std::uint8_t> data(send_queue.begin() + static_cast<std::ptrdiff_t>(offset),
                                   send_queue.begin() +
                                       static_cast<std::ptrdiff_t>(offset + count));
    const bool at_end = sequence + count == QueueEnd();
    SendSegment(sequence, static_cast<std::uint8_t>(Ack | (at_end ? Psh : 0)), data.data(),
                data.size());
}

void StreamControlBlock::StartTiming(std::uint32_t sequence, StreamTime now) {
    timing = true;
    timed_sequence = sequence;
    timed_at = now;
}

void StreamControlBlock::DisarmAll() {
    retransmit_timer.armed = false;
    persist_timer.armed = false;
    delayed_ack_timer.armed = false;
    time_wait_timer.armed = false;
}

void StreamControlBlock::Terminate(Host::Error error_value) {
    state = StreamState::Closed;
    error = error_value;
    DisarmAll();
    send_queue.clear();
    out_of_order.clear();
    ooo_bytes = 0;
}

void StreamControlBlock::EnterTimeWait(StreamTime now) {
    state = StreamState::TimeWait;
    retransmit_timer.armed = false;
    persist_timer.armed = false;
    delayed_ack_timer.armed = false;
    time_wait_timer.Arm(now + Millis(parameters.time_wait_ms));
}

void StreamControlBlock::TakeSyn(const SegmentHeader& syn) {
    irs = syn.sequence;
    rcv_nxt = irs + 1;
    const std::uint16_t peer_mss = syn.has_mss ? syn.mss : 536;
    eff_mss = std::max<std::uint16_t>(std::min(parameters.mss, peer_mss), MinPeerMss);
    cwnd = std::min<std::uint32_t>(4u * eff_mss, std::max<std::uint32_t>(2u * eff_mss, 4380));
    snd_wnd = syn.window;
    snd_wl1 = syn.sequence;
}

void StreamControlBlock::Connect(StreamTime now) {
    state = StreamState::SynSent;
    snd_nxt = snd_max = iss + 1;
    SendSegment(iss, Syn, nullptr, 0, true);
    StartTiming(iss, now);
    retransmit_timer.ArmUnlessArmed(now + rto);
}

void StreamControlBlock::AcceptSyn(const SegmentHeader& syn, StreamTime now) {
    TakeSyn(syn);
    snd_wl2 = iss;
    state = StreamState::SynReceived;
    snd_nxt = snd_max = iss + 1;
    SendSegment(iss, Syn | Ack, nullptr, 0, true);
    StartTiming(iss, now);
    retransmit_timer.ArmUnlessArmed(now + rto);
}

void StreamControlBlock::Input(const SegmentHeader& segment, StreamTime now) {
    if (!segment.valid) {
        return;
    }
    const std::uint8_t flags = segment.flags;
    const std::uint32_t seq = segment.sequence;
    const std::uint32_t ack = segment.acknowledgement;
    switch (state) {
    case StreamState::Closed:
        return;
    case StreamState::SynSent: {
        const bool has_ack = (flags & Ack) != 0;
        if (has_ack && !(Lt(iss, ack) && Le(ack, snd_max))) {
            if ((flags & Rst) == 0) {
                SendSegment(ack, Rst);
            }
            return;
        }
        if ((flags & Rst) != 0) {
            if (has_ack) {
                Terminate(Host::ErrECONNREFUSED);
            }
            return;
        }
        if ((flags & Syn) == 0) {
            return;
        }
        TakeSyn(segment);
        snd_wl2 = ack;
        if (has_ack) {
            snd_una = ack;
            TakeRttSample(ack, now);
            retries = 0;
            retransmit_timer.armed = false;
            state = StreamState::Established;
            SendPureAck();
            Output(now);
        } else {
            state = StreamState::SynReceived;
            SendSegment(iss, Syn | Ack, nullptr, 0, true);
        }
        return;
    }
    case StreamState::SynReceived:
        if ((flags & (Syn | Rst | Ack)) == Syn && seq == irs) {
            SendSegment(iss, Syn | Ack, nullptr, 0, true);
            return;
        }
        break;
    case StreamState::TimeWait:
        if ((flags & Fin) != 0 && (flags & Rst) == 0) {
            SendPureAck();
            time_wait_timer.Arm(now + Millis(parameters.time_wait_ms));
        }
        return;
    default:
        break;
    }

    // The general path.
    const std::uint32_t length = static_cast<std::uint32_t>(segment.length) +
                                 ((flags & Syn) != 0 ? 1 : 0) + ((flags & Fin) != 0 ? 1 : 0);
    const std::uint32_t window = ReceiveWindow();
    bool acceptable;
    if (length == 0 && window == 0) {
        acceptable = seq == rcv_nxt;
    } else if (length == 0) {
        acceptable = Le(rcv_nxt, seq) && Lt(seq, rcv_nxt + window);
    } else if (window == 0) {
        acceptable = false;
    } else {
        const std::uint32_t last = seq + length - 1;
        acceptable = (Le(rcv_nxt, seq) && Lt(seq, rcv_nxt + window)) ||
                     (Le(rcv_nxt, last) && Lt(last, rcv_nxt + window));
    }
    if (!acceptable) {
        const bool queue_full = receive_queue.size() >= parameters.receive_buffer;
        if (queue_full && seq == rcv_nxt && (flags & (Syn | Rst | Ack)) == Ack) {
            if (!AcknowledgementProcessing(segment, now)) {
                SendPureAck();
            }
            return;
        }
        if ((flags & Rst) == 0) {
            SendPureAck();
        }
        return;
    }
    if ((flags & Rst) != 0) {
        if (seq == rcv_nxt) {
            const Host::Error reason =
                state == StreamState::Closing || state == StreamState::LastAck ? 0
                : state == StreamState::SynReceived                            ? 61
                                                                               : 54;
            Terminate(reason);
        } else {
            SendPureAck();
        }
        return;
    }
    if ((flags & Syn) != 0) {
        SendPureAck();
        return;
    }
    if ((flags & Ack) == 0) {
        return;
    }
    if (state == StreamState::SynReceived) {
        if (Lt(snd_una, ack) && Le(ack, snd_max)) {
            state = StreamState::Established;
            snd_wnd = segment.window;
            snd_wl1 = seq;
            snd_wl2 = ack;
        } else {
            SendSegment(ack, Rst);
            return;
        }
    }
    if (AcknowledgementProcessing(segment, now)) {
        return;
    }
    TextProcessing(segment, now);
    Output(now);
}

bool StreamControlBlock::AcknowledgementProcessing(const SegmentHeader& segment, StreamTime now) {
    const std::uint32_t ack = segment.acknowledgement;
    const std::uint32_t seq = segment.sequence;
    if (Lt(snd_max, ack)) {
        SendPureAck();
        return true;
    }
    if (Lt(snd_una, ack)) {
        NewAcknowledgement(ack, now);
    } else if (ack == snd_una && segment.length == 0 && (segment.flags & (Syn | Fin)) == 0 &&
               snd_max != ack && segment.window == snd_wnd) {
        DuplicateAcknowledgement();
    }
    if (Lt(snd_wl1, seq) || (snd_wl1 == seq && Le(snd_wl2, ack))) {
        snd_wnd = segment.window;
        snd_wl1 = seq;
        snd_wl2 = ack;
        if (snd_wnd != 0) {
            persist_timer.armed = false;
        }
    }
    if (OurFinAcknowledged()) {
        switch (state) {
        case StreamState::FinWait1:
            state = StreamState::FinWait2;
            break;
        case StreamState::Closing:
            EnterTimeWait(now);
            return true;
        case StreamState::LastAck:
            state = StreamState::Closed;
            DisarmAll();
            return true;
        default:
            break;
        }
    }
    return false;
}

void StreamControlBlock::TakeRttSample(std::uint32_t ack, StreamTime now) {
    if (!timing || !Lt(timed_sequence, ack)) {
        return;
    }
    const StreamTime sample = now - timed_at;
    if (!rtt_valid) {
        srtt = sample;
        rttvar = sample / 2;
        rtt_valid = true;
    } else {
        const StreamTime delta = srtt > sample ? srtt - sample : sample - srtt;
        rttvar = (3 * rttvar + delta) / 4;
        srtt = (7 * srtt + sample) / 8;
    }
    rto = std::clamp<StreamTime>(srtt + std::max<StreamTime>(4 * rttvar, Millis(10)),
                                 Millis(parameters.min_rto_ms), Millis(parameters.max_rto_ms));
    timing = false;
}

void StreamControlBlock::NewAcknowledgement(std::uint32_t ack, StreamTime now) {
    const std::uint32_t acked = ack - snd_una;
    if (Lt(queue_seq, ack)) {
        const std::size_t drop = std::min<std::size_t>(ack - queue_seq, send_queue.size());
        send_queue.erase(send_queue.begin(),
                         send_queue.begin() + static_cast<std::ptrdiff_t>(drop));
        queue_seq += static_cast<std::uint32_t>(drop);
    }
    snd_una = ack;
    if (Lt(snd_nxt, ack)) {
        snd_nxt = ack;
    }
    TakeRttSample(ack, now);
    retries = 0;
    if (in_recovery) {
        if (Lt(ack, recover)) {
            RetransmitOne();
            cwnd = static_cast<std::uint32_t>(
                       std::max<std::int64_t>(static_cast<std::int64_t>(cwnd) - acked, 0)) +
                   eff_mss;
        } else {
            in_recovery = false;
            cwnd = ssthresh;
        }
    } else if (cwnd < ssthresh) {
        cwnd += std::min<std::uint32_t>(acked, eff_mss);
    } else {
        const std::uint32_t step = cwnd == 0 ? eff_mss : eff_mss * eff_mss / cwnd;
        cwnd += std::max<std::uint32_t>(1, step);
    }
    cwnd = std::min<std::uint32_t>(cwnd, 1u << 30);
    dupacks = 0;
    retransmit_timer.armed = false;
    if (snd_una != snd_max) {
        retransmit_timer.Arm(now + rto);
    }
}

void StreamControlBlock::DuplicateAcknowledgement() {
    if (in_recovery) {
        cwnd = std::min<std::uint32_t>(cwnd + eff_mss, 1u << 30);
        return;
    }
    if (++dupacks == 3) {
        ssthresh = std::max<std::uint32_t>((snd_max - snd_una) / 2, 2u * eff_mss);
        recover = snd_max;
        in_recovery = true;
        RetransmitOne();
        cwnd = ssthresh + 3u * eff_mss;
    }
}

void StreamControlBlock::RetransmitOne() {
    ++retransmissions;
    timing = false;
    const std::uint32_t end = QueueEnd();
    if (Le(queue_seq, snd_una) && Lt(snd_una, end)) {
        SendData(snd_una, std::min<std::uint32_t>(end - snd_una, eff_mss));
    } else if (fin_queued && fin_sent) {
        SendSegment(end, Fin | Ack);
    }
}

void StreamControlBlock::TextProcessing(const SegmentHeader& segment, StreamTime now) {
    if (state != StreamState::Established && state != StreamState::FinWait1 &&
        state != StreamState::FinWait2) {
        if ((segment.flags & Fin) != 0) {
            SendPureAck();
        }
        return;
    }
    bool ack_now = false;
    if ((segment.flags & Fin) != 0) {
        fin_seq = segment.sequence + static_cast<std::uint32_t>(segment.length);
    }
    const std::uint8_t* data = segment.data;
    std::size_t length = segment.length;
    std::uint32_t seq = segment.sequence;
    if (Lt(seq, rcv_nxt)) {
        const std::size_t cut = rcv_nxt - seq;
        if (cut >= length) {
            length = 0;
        } else {
            data += cut;
            length -= cut;
        }
        seq = rcv_nxt;
    }
    const std::uint32_t window = ReceiveWindow();
    const std::uint32_t offset = seq - rcv_nxt;
    const std::size_t room = offset < window ? window - offset : 0;
    const std::size_t take = std::min(length, room);
    if (take > 0 && offset == 0) {
        receive_queue.insert(receive_queue.end(), data, data + take);
        rcv_nxt += static_cast<std::uint32_t>(take);
        rcv_offset += take;
        ++unacked_segments;
        if (!out_of_order.empty()) {
            ack_now = true;
            while (!out_of_order.empty() && out_of_order.begin()->first <= rcv_offset) {
                const auto node = out_of_order.begin();
                const std::uint64_t start = node->first;
                const std::vector<std::uint8_t>& bytes = node->second;
                if (start + bytes.size() > rcv_offset) {
                    const std::size_t skip = static_cast<std::size_t>(rcv_offset - start);
                    const std::size_t more = bytes.size() - skip;
                    receive_queue.insert(receive_queue.end(),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                                         bytes.end());
                    rcv_nxt += static_cast<std::uint32_t>(more);
                    rcv_offset += more;
                }
                ooo_bytes -= bytes.size();
                out_of_order.erase(node);
            }
        }
    } else if (take > 0) {
        ack_now = true;
        if (ooo_bytes + take <= parameters.receive_buffer) {
            const std::uint64_t key = rcv_offset + offset;
            auto [it, inserted] = out_of_order.try_emplace(key, data, data + take);
            if (inserted) {
                ooo_bytes += take;
            } else if (take > it->second.size()) {
                ooo_bytes += take - it->second.size();
                it->second.assign(data, data + take);
            }
        }
    }
    if (fin_seq && *fin_seq == rcv_nxt && !fin_received) {
        ++rcv_nxt;
        fin_received = true;
        ack_now = true;
        if (state == StreamState::Established) {
            state = StreamState::CloseWait;
        } else if (state == StreamState::FinWait1) {
            if (OurFinAcknowledged()) {
                EnterTimeWait(now);
            } else {
                state = StreamState::Closing;
            }
        } else {
            EnterTimeWait(now);
        }
    }
    if (ack_now || unacked_segments >= 2) {
        SendPureAck();
    } else if (unacked_segments == 1) {
        delayed_ack_timer.ArmUnlessArmed(now + Millis(parameters.delayed_ack_ms));
    }
}

void StreamControlBlock::Output(StreamTime now) {
    if (state != StreamState::Established && state != StreamState::FinWait1 &&
        state != StreamState::CloseWait && state != StreamState::Closing &&
        state != StreamState::LastAck) {
        return;
    }
    for (;;) {
        const std::uint32_t end = QueueEnd();
        if (fin_queued && fin_sent && snd_nxt == end + 1) {
            return;
        }
        const std::int64_t unsent =
            std::max<std::int64_t>(static_cast<std::int32_t>(end - snd_nxt), 0);
        const std::int64_t usable = std::max<std::int64_t>(
            static_cast<std::int64_t>(std::min(cwnd, snd_wnd)) -
                static_cast<std::int64_t>(static_cast<std::uint32_t>(snd_nxt - snd_una)),
            0);
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::int64_t>({usable, unsent, eff_mss}));
        if (count > 0) {
            SendData(snd_nxt, count);
            if (!timing && snd_nxt == snd_max) {
                StartTiming(snd_nxt, now);
            }
            snd_nxt += count;
            if (Lt(snd_max, snd_nxt)) {
                snd_max = snd_nxt;
            }
            retransmit_timer.ArmUnlessArmed(now + rto);
            continue;
        }
        if (unsent > 0) {
            if (snd_wnd == 0 && snd_una == snd_max && !persist_timer.armed) {
                persist_interval = rto;
                persist_timer.Arm(now + rto);
            }
            return;
        }
        if (fin_queued && snd_nxt == end) {
            SendSegment(snd_nxt, Fin | Ack);
            fin_sent = true;
            ++snd_nxt;
            if (Lt(snd_max, snd_nxt)) {
                snd_max = snd_nxt;
            }
            retransmit_timer.ArmUnlessArmed(now + rto);
        }
        return;
    }
}

void StreamControlBlock::RetransmissionTimeout(StreamTime now) {
    const bool opening = state == StreamState::SynSent || state == StreamState::SynReceived;
    const std::uint32_t limit = opening ? parameters.syn_retries : parameters.data_retries;
    if (retries++ >= limit) {
        if (!opening) {
            SendSegment(snd_max, Rst);
        }
        Terminate(Host::ErrETIMEDOUT);
        return;
    }
    timing = false;
    rto = std::min<StreamTime>(2 * rto, Millis(parameters.max_rto_ms));
    if (state == StreamState::SynReceived) {
        SendSegment(iss, Syn | Ack, nullptr, 0, true);
    } else if (state == StreamState::SynSent) {
        SendSegment(iss, Syn, nullptr, 0, true);
    } else {
        ++retransmissions;
        ssthresh = std::max<std::uint32_t>((snd_max - snd_una) / 2, 2u * eff_mss);
        cwnd = eff_mss;
        in_recovery = false;
        dupacks = 0;
        snd_nxt = snd_una;
        Output(now);
    }
    retransmit_timer.Arm(now + rto);
}

void StreamControlBlock::OnTimers(StreamTime now) {
    if (time_wait_timer.Expired(now)) {
        state = StreamState::Closed;
        DisarmAll();
        return;
    }
    if (delayed_ack_timer.Expired(now)) {
        delayed_ack_timer.armed = false;
        SendPureAck();
    }
    if (retransmit_timer.Expired(now)) {
        retransmit_timer.armed = false;
        RetransmissionTimeout(now);
    }
    if (persist_timer.Expired(now)) {
        SendSegment(snd_una - 1, Ack);
        persist_interval =
            std::min<StreamTime>(2 * persist_interval, Millis(parameters.max_rto_ms));
        persist_timer.Arm(now + persist_interval);
    }
}

std::optional<StreamTime> StreamControlBlock::NextDeadline() const {
    std::optional<StreamTime> next;
    for (const Timer* timer :
         {&retransmit_timer, &persist_timer, &delayed_ack_timer, &time_wait_timer}) {
        if (timer->armed && (!next || timer->deadline < *next)) {
            next = timer->deadline;
        }
    }
    return next;
}

StreamResult StreamControlBlock::Send(const std::uint8_t* bytes, std::size_t length,
                                      StreamTime now) {
    if (error != 0) {
        return {0, error};
    }
    switch (state) {
    case StreamState::SynSent:
    case StreamState::SynReceived:
        return {0, Host::ErrEWOULDBLOCK};
    case StreamState::Established:
    case StreamState::CloseWait: {
        if (fin_queued) {
            return {0, Host::ErrEPIPE};
        }
        const std::size_t room = send_queue.size() < parameters.send_buffer
                                     ? parameters.send_buffer - send_queue.size()
                                     : 0;
        const std::size_t count = std::min(length, room);
        if (count == 0) {
            return {0, length == 0 ? Host::Error{0} : Host::Error{Host::ErrEWOULDBLOCK}};
        }
        send_queue.insert(send_queue.end(), bytes, bytes + count);
        Output(now);
        return {count, 0};
    }
    default:
        return {0, fin_queued ? Host::ErrEPIPE : Host::ErrENOTCONN};
    }
}

StreamResult StreamControlBlock::Receive(std::uint8_t* buffer, std::size_t length, bool peek) {
    if (receive_queue.empty()) {
        if (fin_received) {
            return {0, 0};
        }
        if (error != 0) {
            return {0, error};
        }
        return {0, state == StreamState::Closed ? Host::ErrENOTCONN : Host::ErrEWOULDBLOCK};
    }
    const std::size_t count = std::min(length, receive_queue.size());
    std::copy_n(receive_queue.begin(), count, buffer);
    if (!peek) {
        receive_queue.erase(receive_queue.begin(),
                            receive_queue.begin() + static_cast<std::ptrdiff_t>(count));
        if (state >= StreamState::Established && !fin_received) {
            const std::uint32_t window = ReceiveWindow();
            const std::uint32_t threshold =
                std::min<std::uint32_t>(2u * eff_mss, parameters.receive_buffer / 2);
            if (window >= last_window && window - last_window >= threshold) {
                SendPureAck();
            }
        }
    }
    return {count, 0};
}

void StreamControlBlock::Shutdown(StreamTime now) {
    if (fin_queued) {
        return;
    }
    switch (state) {
    case StreamState::SynSent:
        Terminate(0);
        break;
    case StreamState::SynReceived:
        Abort();
        break;
    case StreamState::Established:
        state = StreamState::FinWait1;
        fin_queued = true;
        Output(now);
        break;
    case StreamState::CloseWait:
        state = StreamState::LastAck;
        fin_queued = true;
        Output(now);
        break;
    default:
        break;
    }
}

void StreamControlBlock::Abort() {
    if (state != StreamState::Closed && state != StreamState::SynSent &&
        state != StreamState::TimeWait) {
        SendSegment(snd_max, Rst);
    }
    Terminate(0);
}

void StreamControlBlock::Close(StreamTime now) {
    switch (state) {
    case StreamState::SynSent:
        Abort();
        break;
    case StreamState::Closed:
    case StreamState::SynReceived:
        Shutdown(now);
        break;
    default:
        if (!receive_queue.empty()) {
            Abort();
        } else {
            Shutdown(now);
        }
        break;
    }
}

bool StreamControlBlock::IsReadable() const {
    return !receive_queue.empty() || fin_received || error != 0 || state == StreamState::Closed;
}

bool StreamControlBlock::IsWritable() const {
    return error != 0 || state == StreamState::Closed ||
           ((state == StreamState::Established || state == StreamState::CloseWait) && !fin_queued &&
            send_queue.size() < parameters.send_buffer);
}

} // namespace Core::Net::P2P

/*
 * Drives StreamControlBlock, a TCP-like state machine, without sockets or a clock: the tests pass
 * in each time value, and outgoing segments land in queues or vectors. Link joins two blocks
 * through such queues, so a test can drop, repeat, forge or hold back segments between calls to
 * Step and Run. Timers fire just when OnTimers is called, often with the very deadline that
 * NextDeadline gave. Other tests feed a single block with segments from BuildSegment, and the last
 * one checks ParseSegment and BuildReset by editing raw header bytes.
 */
#include <deque>

#include <gtest/gtest.h>

#include "core/net/p2p_stream.h"

namespace Core::Net::P2P {
namespace {

using namespace SegmentFlag;
using Bytes = std::vector<std::uint8_t>;
// StreamTime counts nanoseconds, so a million make one millisecond.
constexpr StreamTime Ms = 1'000'000;

// Addresses as one end sees them. The other end's view has the two swapped, so Pair(1, 2) on the
// sending side goes with Pair(2, 1) on the receiving side.
AddressPair Pair(std::uint8_t local, std::uint8_t remote) {
    AddressPair pair;
    pair.family = 2;
    pair.local = {127, 0, 0, local};
    pair.remote = {127, 0, 0, remote};
    return pair;
}

// Two control blocks and the segments each has sent, not yet delivered.
struct Link {
    // The callbacks capture this, so a Link must stay where it was built. Side b starts at
    // 0xFFFFFF00, near the end of the 32-bit range, and its first byte after the SYN is
    // 0xFFFFFF01; side a starts at 1000, with data from 1001.
    explicit Link(StreamParameters a_params = {}, StreamParameters b_params = {})
        : a(a_params, Pair(1, 2), 100, 200, 1000, [this](const Bytes& s) { to_b.push_back(s); }),
          b(b_params, Pair(2, 1), 200, 100, 0xFFFFFF00u,
            [this](const Bytes& s) { to_a.push_back(s); }) {}

    SegmentHeader Parse(const Bytes& bytes, bool towards_b) {
        // The checksum covers the addresses, so it is verified with the receiver's own view of
        // them.
        const AddressPair verify = towards_b ? Pair(2, 1) : Pair(1, 2);
        return ParseSegment(bytes.data(), bytes.size(), &verify);
    }
    // Hands every pending segment over, both ways, until the wire is quiet.
    void Run(StreamTime now, const std::function<bool(const SegmentHeader&)>& drop = {}) {
        while (!to_a.empty() || !to_b.empty()) {
            Step(now, drop);
        }
    }
    void Step(StreamTime now, const std::function<bool(const SegmentHeader&)>& drop = {}) {
        std::deque<Bytes> for_b;
        std::deque<Bytes> for_a;
        // Both queues are emptied before anything is delivered. Replies produced by Input
        // therefore wait for the next Step, and one Step is one trip across the wire in each
        // direction.
        for_b.swap(to_b);
        for_a.swap(to_a);
        for (const Bytes& bytes : for_b) {
            const SegmentHeader segment = Parse(bytes, true);
            EXPECT_TRUE(segment.valid);
            if (!drop || !drop(segment)) {
                b.Input(segment, now);
            }
        }
        for (const Bytes& bytes : for_a) {
            const SegmentHeader segment = Parse(bytes, false);
            EXPECT_TRUE(segment.valid);
            if (!drop || !drop(segment)) {
                a.Input(segment, now);
            }
        }
    }
    void Open(StreamTime now = 0) {
        a.Connect(now);
        ASSERT_EQ(to_b.size(), 1u);
        // The SYN goes to AcceptSyn and not to Input, so it is taken off the queue before Run
        // delivers what remains of the handshake.
        const Bytes syn = to_b.front();
        to_b.clear();
        b.AcceptSyn(Parse(syn, true), now);
        Run(now);
        ASSERT_EQ(a.State(), StreamState::Established);
        ASSERT_EQ(b.State(), StreamState::Established);
    }

    // The queues are declared before the blocks that write to them, so they are built first and
    // destroyed last.
    std::deque<Bytes> to_a;
    std::deque<Bytes> to_b;
    StreamControlBlock a;
    StreamControlBlock b;
};

Bytes Pattern(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The values repeat after 256 bytes, which 1200 is no multiple of. A full segment put one
        // place off differs by 80 in every byte, so misplaced data cannot match.
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return data;
}

Bytes ReadAll(StreamControlBlock& block) {
    // One MiB is more than these tests ever send, so a single call can drain the queue. With
    // nothing queued the result is empty.
    Bytes out(1 << 20);
    const StreamResult got = block.Receive(out.data(), out.size(), false);
    out.resize(got.count);
    return out;
}

TEST(P2PStream, HandshakeSetsMssAndInitialWindow) {
    Link link;
    link.a.Connect(0);
    const SegmentHeader syn = link.Parse(link.to_b.front(), true);
    EXPECT_EQ(syn.flags, Syn);
    EXPECT_TRUE(syn.has_mss);
    EXPECT_EQ(syn.mss, 1200);
    EXPECT_EQ(syn.sequence, 1000u);
    EXPECT_EQ(syn.window, 65535);
    link.to_b.clear();
    link.b.AcceptSyn(syn, 0);
    EXPECT_EQ(link.b.State(), StreamState::SynReceived);
    EXPECT_EQ(link.b.EffectiveMss(), 1200);
    EXPECT_EQ(link.b.CongestionWindow(), 4380u);
    const SegmentHeader syn_ack = link.Parse(link.to_a.front(), false);
    EXPECT_EQ(syn_ack.flags, Syn | Ack);
    // A SYN takes up one sequence number, so 1000 is acknowledged as 1001.
    EXPECT_EQ(syn_ack.acknowledgement, 1001u);
    link.Run(5 * Ms);
    EXPECT_EQ(link.a.State(), StreamState::Established);
    EXPECT_EQ(link.b.State(), StreamState::Established);
    // Nothing is unacknowledged any more, so no timer is left running.
    EXPECT_FALSE(link.a.NextDeadline());
    EXPECT_TRUE(link.a.IsWritable());
    EXPECT_FALSE(link.a.IsReadable());
    // The sample of 5 ms: rto = 5 + max(4 * 2.5, 10) ms, at least 200 ms.
    EXPECT_EQ(link.a.RetransmitTimeout(), 200 * Ms);

    // Without the option the peer's MSS counts as 536; 1460 is cut to the block's own 1200, and 0
    // is raised to 64. The window is min(4 * mss, max(2 * mss, 4380)): for 1200 that is min(4800,
    // 4380) = 4380, for 600 it is min(2400, 4380) = 2400.
    const std::pair<std::optional<std::uint16_t>, std::pair<std::uint16_t, std::uint32_t>> cases[] =
        {{std::nullopt, {536, 2144}}, {1460, {1200, 4380}}, {600, {600, 2400}}, {0, {64, 256}}};
    for (const auto& [mss, expected] : cases) {
        const Bytes bytes = BuildSegment(Pair(1, 2), 5, 6, 77, 0, Syn, 1000, mss, nullptr, 0);
        // The block gets no output callback, so AcceptSyn has to manage without one when it would
        // send its SYN-ACK.
        StreamControlBlock block({}, Pair(2, 1), 6, 5, 1, nullptr);
        block.AcceptSyn(ParseSegment(bytes.data(), bytes.size(), nullptr), 0);
        EXPECT_EQ(block.EffectiveMss(), expected.first);
        EXPECT_EQ(block.CongestionWindow(), expected.second);
    }
}

TEST(P2PStream, AnUnansweredSynGivesUpOnTheSeventhTimeout) {
    std::vector<Bytes> sent;
    StreamControlBlock block({}, Pair(1, 2), 1, 2, 50, [&](const Bytes& s) { sent.push_back(s); });
    block.Connect(0);
    StreamTime expected_rto = 1000 * Ms;
    // The first six timeouts each resend the SYN, with waits of 1, 2, 4, 8, 16, 32 and then 60
    // seconds, since 64 is over the cap. The seventh sends nothing and closes, so seven SYNs go
    // out in all.
    for (int timeout = 1; timeout <= 7; ++timeout) {
        const auto deadline = block.NextDeadline();
        ASSERT_TRUE(deadline);
        // One nanosecond early must do nothing; the deadline itself counts as expired.
        block.OnTimers(*deadline - 1);
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(timeout));
        block.OnTimers(*deadline);
        if (timeout < 7) {
            expected_rto = std::min(2 * expected_rto, 60000 * Ms);
            EXPECT_EQ(block.RetransmitTimeout(), expected_rto);
            EXPECT_EQ(block.State(), StreamState::SynSent);
        }
    }
    EXPECT_EQ(block.State(), StreamState::Closed);
    EXPECT_EQ(block.Error(), 60u);
    EXPECT_EQ(sent.size(), 7u);
    for (const Bytes& s : sent) {
        EXPECT_EQ(ParseSegment(s.data(), s.size(), nullptr).flags, Syn);
    }
    EXPECT_FALSE(block.NextDeadline());
    const std::uint8_t byte = 0;
    // The error stays with the closed block, so a later Send reports it too.
    EXPECT_EQ(block.Send(&byte, 1, 0).error, 60u);
}

TEST(P2PStream, DataGivesUpOnTheThirteenthTimeoutWithReset) {
    Link link;
    link.Open();
    const Bytes data = Pattern(100);
    ASSERT_EQ(link.a.Send(data.data(), data.size(), 0).count, 100u);
    // Discards the first transmission, so that each timeout below leaves exactly one segment in
    // the queue.
    link.to_b.clear();
    StreamTime now = 0;
    for (int timeout = 1; timeout <= 13; ++timeout) {
        // Jumps straight to the next deadline, however far the back-off has moved it.
        now = *link.a.NextDeadline();
        link.a.OnTimers(now);
        ASSERT_EQ(link.to_b.size(), 1u) << timeout;
        const SegmentHeader segment = link.Parse(link.to_b.front(), true);
        link.to_b.clear();
        if (timeout < 13) {
            EXPECT_EQ(segment.length, 100u);
        } else {
            EXPECT_EQ(segment.flags, Rst);
        }
    }
    EXPECT_EQ(link.a.State(), StreamState::Closed);
    EXPECT_EQ(link.a.Error(), 60u);
    // The thirteenth timeout sends a reset in place of the data, and that does not count as a
    // retransmission.
    EXPECT_EQ(link.a.Retransmissions(), 12u);
}

TEST(P2PStream, MovesBulkDataThroughALossyWire) {
    Link link;
    link.Open();
    const Bytes data = Pattern(300000);
    std::size_t queued = 0;
    Bytes received;
    int counter = 0;
    StreamTime now = 0;
    // Drops every ninth segment that carries data, retransmissions included. Pure acknowledgements
    // have length 0 and are neither counted nor lost.
    const auto drop = [&](const SegmentHeader& s) { return s.length > 0 && ++counter % 9 == 0; };
    // Each round stands for one millisecond. The limit of 20000 rounds, or 20 simulated seconds,
    // ends the test if the transfer stalls.
    for (int round = 0; round < 20000 && received.size() < data.size(); ++round) {
        if (queued < data.size()) {
            // Send may take less than it is offered, so the offset moves on by the count it
            // reports.
            queued += link.a.Send(data.data() + queued, data.size() - queued, now).count;
        }
        link.Step(now, drop);
        const Bytes got = ReadAll(link.b);
        received.insert(received.end(), got.begin(), got.end());
        now += Ms;
        link.a.OnTimers(now);
        link.b.OnTimers(now);
    }
    EXPECT_EQ(received, data);
    EXPECT_GT(link.a.Retransmissions(), 0u);
    EXPECT_EQ(link.a.State(), StreamState::Established);
}

TEST(P2PStream, ThreeDuplicateAcksRetransmitAndEnterRecovery) {
    Link link;
    link.Open();
    const Bytes data = Pattern(1200 * 3);
    ASSERT_EQ(link.a.Send(data.data(), data.size(), 0).count, data.size());
    ASSERT_EQ(link.to_b.size(), 3u);
    // The first segment is lost; each later one draws a duplicate acknowledgement.
    link.to_b.pop_front();
    link.Step(0);
    ASSERT_EQ(link.to_a.size(), 2u);
    const Bytes dup = link.to_a.front();
    link.to_a.clear();
    // The same captured acknowledgement is fed in again and again, which lets the test place the
    // third duplicate exactly.
    const auto deliver_dup = [&] { link.a.Input(link.Parse(dup, false), 0); };
    deliver_dup();
    deliver_dup();
    EXPECT_TRUE(link.to_b.empty());
    deliver_dup();
    ASSERT_EQ(link.to_b.size(), 1u);
    const SegmentHeader again = link.Parse(link.to_b.front(), true);
    EXPECT_EQ(again.sequence, 1001u);
    EXPECT_EQ(again.length, 1200u);
    const std::uint32_t ssthresh = link.a.SlowStartThreshold();
    // Half of the 3600 bytes in flight would be 1800, so the floor of two segments applies: 2 *
    // 1200 = 2400.
    EXPECT_EQ(ssthresh, 2400u);
    // The window grows by one segment for each duplicate, as each means a segment has left the
    // wire: 2400 + 3600 = 6000, then 7200 after the fourth.
    EXPECT_EQ(link.a.CongestionWindow(), ssthresh + 3 * 1200);
    deliver_dup();
    EXPECT_EQ(link.a.CongestionWindow(), ssthresh + 4 * 1200);
    link.Run(0);
    EXPECT_EQ(ReadAll(link.b), data);
    // The acknowledgement of all the data ends recovery, and the extra growth is taken back.
    EXPECT_EQ(link.a.CongestionWindow(), ssthresh);
}

TEST(P2PStream, PartialAcksInRecoveryRetransmitTheNextHole) {
    Link link;
    link.Open();
    const Bytes data = Pattern(1200 * 3);
    ASSERT_EQ(link.a.Send(data.data(), data.size(), 0).count, data.size());
    // Two holes: the first and the second segment.
    const Bytes third = link.to_b[2];
    link.to_b.clear();
    link.b.Input(link.Parse(third, true), 0);
    const Bytes dup = link.to_a.front();
    link.to_a.clear();
    for (int i = 0; i < 3; ++i) {
        link.a.Input(link.Parse(dup, false), 0);
    }
    ASSERT_EQ(link.to_b.size(), 1u);
    link.Step(0); // the first segment arrives
    link.Step(0); // and its partial acknowledgement comes back
    ASSERT_EQ(link.to_b.size(), 1u);
    // The acknowledgement of 2201 is short of the 4601 outstanding, so the second hole is resent
    // at once, without three more duplicates.
    EXPECT_EQ(link.Parse(link.to_b.front(), true).sequence, 1001u + 1200);
    link.Run(0);
    EXPECT_EQ(ReadAll(link.b), data);
}

TEST(P2PStream, ReassemblesOutOfOrderDataWithinTheBuffer) {
    std::vector<Bytes> sent;
    StreamControlBlock block({}, Pair(2, 1), 200, 100, 5000,
                             [&](const Bytes& s) { sent.push_back(s); });
    const Bytes syn = BuildSegment(Pair(1, 2), 100, 200, 99, 0, Syn, 65535, 1200, nullptr, 0);
    block.AcceptSyn(ParseSegment(syn.data(), syn.size(), nullptr), 0);
    // Acknowledgement 5001 covers the block's SYN, sent as 5000. The peer's SYN was 99, so its
    // data starts at 100.
    const auto segment = [&](std::uint32_t seq, const Bytes& data, std::uint8_t flags = Ack) {
        const Bytes bytes = BuildSegment(Pair(1, 2), 100, 200, seq, 5001, flags, 65535,
                                         std::nullopt, data.data(), data.size());
        block.Input(ParseSegment(bytes.data(), bytes.size(), nullptr), 0);
    };
    // An empty segment completes the handshake before any data comes.
    segment(100, {});
    ASSERT_EQ(block.State(), StreamState::Established);
    segment(100, {'a', 'b'});
    segment(101, {'b', 'c'}); // one byte old, one new
    EXPECT_EQ(block.QueuedToRead(), 3u);
    // Two pieces starting at the same place keep the longer; the gap then delivers all.
    segment(106, {'g', 'h'});
    segment(106, {'g', 'h', 'i', 'j'});
    segment(106, {'g'});
    EXPECT_EQ(block.OutOfOrderBytes(), 4u);
    const std::size_t acks = sent.size();
    // Bytes 103 to 105 close the gap. The four held bytes follow at once, and the next expected
    // number becomes 110.
    segment(103, {'d', 'e', 'f'});
    EXPECT_EQ(block.OutOfOrderBytes(), 0u);
    EXPECT_GT(sent.size(), acks);
    EXPECT_EQ(ReadAll(block), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
    EXPECT_EQ(ParseSegment(sent.back().data(), sent.back().size(), nullptr).acknowledgement, 110u);
    // Beyond the window: not taken.
    segment(110 + 70000, {'z'});
    EXPECT_EQ(block.OutOfOrderBytes(), 0u);
}

TEST(P2PStream, AZeroWindowIsProbedAndAFullQueueStillTakesAcks) {
    StreamParameters small;
    // Room for two full segments, so b closes its window while a still has 3600 of its 6000 bytes
    // to send.
    small.receive_buffer = 2400;
    Link link({}, small);
    link.Open();
    const Bytes data = Pattern(6000);
    ASSERT_EQ(link.a.Send(data.data(), data.size(), 0).count, 6000u);
    link.Run(0);
    EXPECT_EQ(link.b.QueuedToRead(), 2400u);
    EXPECT_EQ(link.b.ReceiveWindow(), 0u);
    // A persist probe sits one byte before the unacknowledged data.
    const auto deadline = link.a.NextDeadline();
    ASSERT_TRUE(deadline);
    link.a.OnTimers(*deadline);
    ASSERT_EQ(link.to_b.size(), 1u);
    const SegmentHeader probe = link.Parse(link.to_b.front(), true);
    // 3400 was acknowledged already, so the probe brings no new data but still makes b answer with
    // its present window.
    EXPECT_EQ(probe.sequence, 1001u + 2400 - 1);
    EXPECT_EQ(probe.length, 0u);
    link.Run(*deadline);
    // Probes back off.
    const auto second = link.a.NextDeadline();
    ASSERT_TRUE(second);
    // The connection opened at time 0, so the first deadline is also the first interval, and the
    // second interval has to be twice that.
    EXPECT_EQ(*second - *deadline, 2 * (*deadline));

    // Data at rcv_nxt with the queue full: its acknowledgement counts, the reply says 0.
    const std::uint8_t x = 'x';
    // Gives b an unacknowledged byte for the next segment to cover. Clearing the queue keeps it
    // from a.
    ASSERT_EQ(link.b.Send(&x, 1, 0).count, 1u);
    link.to_a.clear();
    // These ten bytes are the start of the pattern, not those due at offset 2400, so storing them
    // would spoil the final comparison.
    const Bytes full = BuildSegment(Pair(1, 2), 100, 200, 1001 + 2400, 0xFFFFFF01u + 1, Ack, 65535,
                                    std::nullopt, data.data(), 10);
    link.b.Input(link.Parse(full, true), 0);
    ASSERT_EQ(link.to_a.size(), 1u);
    EXPECT_EQ(link.Parse(link.to_a.front(), false).window, 0);
    link.to_a.clear();
    EXPECT_EQ(link.b.QueuedToRead(), 2400u);

    // Reading opens the window with an update, and the rest flows.
    Bytes received = ReadAll(link.b);
    ASSERT_EQ(link.to_a.size(), 1u);
    EXPECT_EQ(link.Parse(link.to_a.front(), false).window, 2400);
    // Steps of 100 ms carry a past any timer still pending; the limit of 100 simulated seconds
    // stops a stalled transfer.
    for (StreamTime now = *second; received.size() < data.size(); now += 100 * Ms) {
        link.Run(now);
        const Bytes more = ReadAll(link.b);
        received.insert(received.end(), more.begin(), more.end());
        link.a.OnTimers(now);
        ASSERT_LT(now, 100000 * Ms);
    }
    EXPECT_EQ(received, data);
}

TEST(P2PStream, ResetsAndClosing) {
    {
        // An in-window reset away from rcv_nxt only draws an acknowledgement.
        Link link;
        link.Open();
        // b's next number is 0xFFFFFF01, so this reset lies ten past it: inside the window, but
        // not exact.
        const Bytes rst = BuildSegment(Pair(2, 1), 200, 100, 0xFFFFFF01u + 10, 0, Rst, 0,
                                       std::nullopt, nullptr, 0);
        link.a.Input(link.Parse(rst, false), 0);
        EXPECT_EQ(link.a.State(), StreamState::Established);
        ASSERT_EQ(link.to_b.size(), 1u);
        EXPECT_EQ(link.Parse(link.to_b.front(), true).flags, Ack);
        const Bytes exact =
            BuildSegment(Pair(2, 1), 200, 100, 0xFFFFFF01u, 0, Rst, 0, std::nullopt, nullptr, 0);
        link.a.Input(link.Parse(exact, false), 0);
        EXPECT_EQ(link.a.State(), StreamState::Closed);
        EXPECT_EQ(link.a.Error(), 54u);
        std::uint8_t byte;
        EXPECT_EQ(link.a.Receive(&byte, 1, false).error, 54u);
        // A failed connection counts as readable, so whoever waits for data wakes up and gets the
        // error.
        EXPECT_TRUE(link.a.IsReadable());
    }
    {
        // Close with unread data resets.
        Link link;
        link.Open();
        const Bytes data = Pattern(10);
        link.a.Send(data.data(), data.size(), 0);
        link.Run(0);
        // The ten bytes were never read, so b sends a reset where a drained block would begin an
        // orderly close.
        link.b.Close(0);
        ASSERT_EQ(link.to_a.size(), 1u);
        EXPECT_EQ(link.Parse(link.to_a.front(), false).flags, Rst);
        link.Run(0);
        EXPECT_EQ(link.a.State(), StreamState::Closed);
        EXPECT_EQ(link.a.Error(), 54u);
    }
    {
        // An orderly close on both sides ends in TimeWait, then Closed.
        Link link;
        link.Open();
        const Bytes data = Pattern(10);
        link.a.Send(data.data(), data.size(), 0);
        // Shutdown ends just the sending side: data already queued still goes out, while a further
        // Send fails with 32.
        link.a.Shutdown(0);
        EXPECT_EQ(link.a.State(), StreamState::FinWait1);
        EXPECT_EQ(link.a.Send(data.data(), 1, 0).error, 32u);
        link.Run(0);
        EXPECT_EQ(link.a.State(), StreamState::FinWait2);
        EXPECT_EQ(link.b.State(), StreamState::CloseWait);
        EXPECT_EQ(ReadAll(link.b), data);
        std::uint8_t byte;
        // Once the data is read, the end of the stream shows as readable with error 0, not as a
        // failure.
        EXPECT_EQ(link.b.Receive(&byte, 1, false).error, 0u);
        EXPECT_TRUE(link.b.IsReadable());
        link.b.Close(0);
        EXPECT_EQ(link.b.State(), StreamState::LastAck);
        link.Run(0);
        EXPECT_EQ(link.b.State(), StreamState::Closed);
        EXPECT_EQ(link.a.State(), StreamState::TimeWait);
        // Everything so far happened at time 0, so TimeWait lasts 2000 ms: 1999 is still inside it
        // and 2000 ends it.
        link.a.OnTimers(1999 * Ms);
        EXPECT_EQ(link.a.State(), StreamState::TimeWait);
        link.a.OnTimers(2000 * Ms);
        EXPECT_EQ(link.a.State(), StreamState::Closed);
        EXPECT_EQ(link.a.Error(), 0u);
    }
    {
        // A reset with an acceptable ACK refuses the connection.
        Link link;
        link.a.Connect(0);
        // The SYN went out as 1000, so 1001 acknowledges it and the reset is believed. The error
        // is 61 here, against 54 for a connection already open.
        const Bytes refused =
            BuildSegment(Pair(2, 1), 200, 100, 0, 1001, Rst | Ack, 0, std::nullopt, nullptr, 0);
        link.a.Input(link.Parse(refused, false), 0);
        EXPECT_EQ(link.a.State(), StreamState::Closed);
        EXPECT_EQ(link.a.Error(), 61u);
    }
}

TEST(P2PSegment, ParsingBoundsEveryLength) {
    // Twenty header bytes and a four-byte MSS option, so 24 bytes and a header length of six
    // words.
    const Bytes good = BuildSegment(Pair(1, 2), 1, 2, 3, 4, Syn | Ack, 5, 1200, nullptr, 0);
    const AddressPair pair = Pair(2, 1);
    ASSERT_TRUE(ParseSegment(good.data(), good.size(), &pair).valid);
    EXPECT_FALSE(ParseSegment(good.data(), 19, nullptr).valid);
    Bytes corrupt = good;
    // Byte 5 is part of the sequence number. Only the checksum can tell, and that is checked just
    // when an address pair is given.
    corrupt[5] ^= 1;
    EXPECT_FALSE(ParseSegment(corrupt.data(), corrupt.size(), &pair).valid);
    EXPECT_TRUE(ParseSegment(corrupt.data(), corrupt.size(), nullptr).valid);
    // Byte 12 holds the header length in its upper half: 4 words are under the minimum of 20
    // bytes, and 7 words are 28 of the 24 present. Byte 21 is the length of the MSS option.
    const std::vector<std::pair<std::size_t, std::uint8_t>> edits = {
        {12, 0x40}, // under 5 words
        {12, 0x70}, // beyond the segment
        {21, 1},    // option length under 2
        {21, 9},    // option running past the header
    };
    for (const auto& [at, value] : edits) {
        Bytes bad = good;
        bad[at] = value;
        // Parsed without addresses, so the edit is caught by the length checks and not by a stale
        // checksum.
        EXPECT_FALSE(ParseSegment(bad.data(), bad.size(), nullptr).valid) << at;
    }
    Bytes nops = good;
    // Two one-byte fillers and an end mark take the option's place, so parsing stops there and the
    // last byte is not looked at.
    nops[20] = 1;
    nops[21] = 1;
    nops[22] = 0;
    const SegmentHeader no_mss = ParseSegment(nops.data(), nops.size(), nullptr);
    EXPECT_TRUE(no_mss.valid);
    EXPECT_FALSE(no_mss.has_mss);

    const Bytes data = {1, 2, 3};
    const Bytes syn_fin = BuildSegment(Pair(1, 2), 7, 8, 100, 0, Syn | Fin, 5, std::nullopt,
                                       data.data(), data.size());
    const auto reply = BuildReset(pair, ParseSegment(syn_fin.data(), syn_fin.size(), nullptr));
    ASSERT_TRUE(reply);
    const SegmentHeader rst = ParseSegment(reply->data(), reply->size(), nullptr);
    EXPECT_EQ(rst.flags, Rst | Ack);
    // SYN and FIN take one number each and the data three: 100 + 1 + 3 + 1 = 105.
    EXPECT_EQ(rst.acknowledgement, 105u);
    EXPECT_EQ(rst.sequence, 0u);
    EXPECT_EQ(rst.source_port, 8);
    EXPECT_EQ(rst.destination_port, 7);
    const Bytes acked = BuildSegment(Pair(1, 2), 7, 8, 100, 555, Ack, 5, std::nullopt, nullptr, 0);
    const auto reply2 = BuildReset(pair, ParseSegment(acked.data(), acked.size(), nullptr));
    const SegmentHeader rst2 = ParseSegment(reply2->data(), reply2->size(), nullptr);
    EXPECT_EQ(rst2.flags, Rst);
    // When the offending segment has an ACK, the reset takes its sequence from it and carries no
    // ACK of its own.
    EXPECT_EQ(rst2.sequence, 555u);
    const Bytes reset = BuildSegment(Pair(1, 2), 7, 8, 1, 0, Rst, 0, std::nullopt, nullptr, 0);
    // A reset is never answered with a reset, or two ends could go on sending them to each other.
    EXPECT_FALSE(BuildReset(pair, ParseSegment(reset.data(), reset.size(), nullptr)));
}

} // namespace
} // namespace Core::Net::P2P

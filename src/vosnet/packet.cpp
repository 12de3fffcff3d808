/*
 * Converts between packet fields and their little-endian bytes. Building goes through one function
 * that writes the header and payload into a single buffer, while parsing takes spans over bytes
 * already received. The fixed-width readers check no bounds, so the functions that take lengths
 * from the data compare them with what is left before reading. Unreadable data is reported by
 * empty or default values, not by exceptions or error codes. No state is kept between calls.
 */
#include "vosnet/packet.h"

#include <fmt/format.h>

namespace VosNet {

// The span's fixed extent guarantees the 15 bytes, so the reads at 1, 3 and 7 need no check. The
// total size is taken as it came; IsValidTotalSize is a separate step for the caller.
PacketHeader ParseHeader(std::span<const std::uint8_t, HeaderSize> bytes) {
    const std::span<const std::uint8_t> all{bytes.data(), bytes.size()};
    PacketHeader header;
    header.type = bytes[0];
    header.command = ReadU16(all, 1);
    header.total_size = ReadU32(all, 3);
    header.packet_id = ReadU64(all, 7);
    return header;
}

// `out` must have room for HeaderSize bytes.
void WriteHeader(const PacketHeader& header, std::uint8_t* out) {
    out[0] = header.type;
    WriteU16(out + 1, header.command);
    WriteU32(out + 3, header.total_size);
    WriteU64(out + 7, header.packet_id);
}

Bytes BuildAnyPacket(PacketType type, std::uint16_t command, std::uint64_t packet_id,
                     std::span<const std::uint8_t> payload) {
    Bytes packet(HeaderSize + payload.size());
    PacketHeader header;
    header.type = static_cast<std::uint8_t>(type);
    header.command = command;
    header.total_size = static_cast<std::uint32_t>(payload.size() + HeaderSize);
    header.packet_id = packet_id;
    WriteHeader(header, packet.data());
    std::copy(payload.begin(), payload.end(), packet.begin() + HeaderSize);
    return packet;
}

Bytes BuildPacket(std::uint16_t command, std::uint64_t packet_id,
                  std::span<const std::uint8_t> payload) {
    return BuildAnyPacket(PacketType::Request, command, packet_id, payload);
}

Bytes WithLength(std::span<const std::uint8_t> message) {
    Bytes out;
    out.reserve(4 + message.size());
    AppendU32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// The id's length is not checked here and goes out without a count, so `com_id` must be exactly
// ComIdSize bytes for the length after it to be found.
Bytes BuildComIdPayload(std::span<const std::uint8_t> com_id,
                        std::span<const std::uint8_t> message) {
    Bytes out(com_id.begin(), com_id.end());
    AppendU32(out, static_cast<std::uint32_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Needs `pos + 2 <= data.size()`. Bytes 34 12 (hex) give 0x1234.
std::uint16_t ReadU16(std::span<const std::uint8_t> data, std::size_t pos) {
    return static_cast<std::uint16_t>(data[pos] | data[pos + 1] << 8);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> data, std::size_t pos) {
    // The casts come before the shifts: a byte promoted to int and shifted by 24 could reach the
    // sign bit.
    return static_cast<std::uint32_t>(data[pos]) | static_cast<std::uint32_t>(data[pos + 1]) << 8 |
           static_cast<std::uint32_t>(data[pos + 2]) << 16 |
           static_cast<std::uint32_t>(data[pos + 3]) << 24;
}

std::uint64_t ReadU64(std::span<const std::uint8_t> data, std::size_t pos) {
    return static_cast<std::uint64_t>(ReadU32(data, pos)) |
           static_cast<std::uint64_t>(ReadU32(data, pos + 4)) << 32;
}

void WriteU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void AppendU32(Bytes& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    WriteU32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void AppendString(Bytes& out, std::string_view text) {
    AppendU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

std::string ReadString(std::span<const std::uint8_t> data, std::size_t& pos) {
    // The first test keeps the subtraction from wrapping once `pos` is past the end, as it can be
    // after an earlier failed read.
    if (pos > data.size() || data.size() - pos < 4) {
        pos += 4;
        return {};
    }
    const std::uint32_t length = ReadU32(data, pos);
    pos += 4;
    // With 10 bytes and `pos` 0, 6 are left after the count, so a count of 7 gives an empty string
    // and leaves `pos` at 4, just as a count of 0 does.
    if (length > data.size() - pos) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(data.data() + pos), length);
    pos += length;
    return text;
}

SplitReplyBody SplitReply(std::span<const std::uint8_t> body) {
    SplitReplyBody split;
    if (body.empty()) {
        return split;
    }
    split.error = body[0];
    // A lone error byte leaves the payload empty. The payload is a copy, so it outlives the
    // received body.
    if (body.size() > 1) {
        split.payload.assign(body.begin() + 1, body.end());
    }
    return split;
}

// The result is a view into `body` and must not outlive its bytes.
std::span<const std::uint8_t> FormMMessage(std::span<const std::uint8_t> body, std::size_t offset) {
    if (offset > body.size() || body.size() - offset < 4) {
        return {};
    }
    const std::uint32_t length = ReadU32(body, offset);
    // Subtracting 4 cannot wrap after the check above. For a 10-byte body and offset 2, the
    // longest message accepted is 4 bytes.
    if (length == 0 || length > body.size() - offset - 4) {
        return {};
    }
    return body.subspan(offset + 4, length);
}

WebApiPushEventInfo ReadPushEvent(std::span<const std::uint8_t> body) {
    WebApiPushEventInfo event;
    const std::size_t size = body.size();
    std::size_t pos = 0;
    // Every step compares against what is left, never `pos + n` against the size: `pos` may
    // already stand past the end after strings that could not be read.
    const auto left = [&] { return pos < size ? size - pos : 0; };
    event.service = ReadString(body, pos);
    if (left() >= 4) {
        event.context = ReadU32(body, pos);
        pos += 4;
    }
    event.type = ReadString(body, pos);
    event.data = ReadString(body, pos);
    event.from = ReadString(body, pos);
    event.to = ReadString(body, pos);
    if (left() < 4) {
        return event;
    }
    const std::uint32_t count = ReadU32(body, pos);
    pos += 4;
    // Past the cap the remaining pairs stay unread, so `pos` would not stand at the account ids;
    // `full` keeps pair bytes from being taken for them.
    bool full = count <= MaxPushEventPairs;
    const std::uint32_t pairs = std::min(count, MaxPushEventPairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        if (left() < 4) {
            full = false;
            break;
        }
        std::string key = ReadString(body, pos);
        // A key with no room for its value's count is dropped, and the pairs read before it are
        // kept.
        if (left() < 4) {
            full = false;
            break;
        }
        std::string value = ReadString(body, pos);
        event.extended_data.emplace_back(std::move(key), std::move(value));
    }
    // Both account ids are read or neither is.
    if (full && left() >= 16) {
        event.from_account_id = ReadU64(body, pos);
        event.to_account_id = ReadU64(body, pos + 8);
    }
    return event;
}

std::string EscapeForLog(std::string_view text) {
    return fmt::format("{}", LogSafe{text});
}

} // namespace VosNet

fmt::format_context::iterator
fmt::formatter<VosNet::LogSafe>::format(const VosNet::LogSafe& safe,
                                        fmt::format_context& ctx) const {
    auto out = ctx.out();
    for (const char c : safe.text) {
        // Where char is signed, bytes from 0x80 up would compare as below 0x20; as unsigned they
        // pass through unchanged, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so text that already spells \x0a comes out as \x5cx0a and
        // differs from a real newline.
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            constexpr char digits[] = "0123456789abcdef";
            *out++ = '\\';
            *out++ = 'x';
            *out++ = digits[byte >> 4];
            *out++ = digits[byte & 15];
        } else {
            *out++ = c;
        }
    }
    return out;
}

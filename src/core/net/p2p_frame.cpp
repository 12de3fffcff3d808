/*
 * Turns payloads into P2P frames and back, with the peer addresses and keys this needs. On the way
 * out, Encode has Seal protect the body with the key the Keyring gives for the peer, then puts the
 * header in front of the result. On the way in, Decode parses the header, checks the communication
 * value and has Open undo the protection; a frame that fails a check comes back with kind None.
 * Endpoint is the key of both the peer table and the cache of local addresses, so its comparison
 * decides what counts as the same peer. The keyring and that cache each have their own mutex,
 * while the crypto table is swapped through an atomic pointer.
 */
#include "core/net/p2p_frame.h"

#include <bit>
#include <cstring>
#include <tuple>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/net/host_socket.h"

namespace Core::Net::P2P {

std::optional<Endpoint> Endpoint::FromIPv4(const char* dotted, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    // inet_pton gives 1 only for a well-formed dotted address, so malformed text ends as an empty
    // result; dotted itself must not be null.
    if (inet_pton(AF_INET, dotted, &in.sin_addr) != 1) {
        return std::nullopt;
    }
    return FromRaw(&in, sizeof(in));
}

Endpoint Endpoint::FromRaw(const void* address, std::size_t length) {
    Endpoint endpoint;
    std::memcpy(endpoint.bytes.data(), address, std::min(length, endpoint.bytes.size()));
    return endpoint;
}

std::uint16_t Endpoint::Family() const {
    return Common::Load<std::uint16_t>(bytes.data());
}

// The size to hand to socket calls: 28 is sizeof(sockaddr_in6) and 16 is sizeof(sockaddr_in), the
// latter also given for a family that is neither.
std::uint32_t Endpoint::Length() const {
    return Family() == AF_INET6 ? 28 : 16;
}

std::uint16_t Endpoint::Port() const {
    const std::uint16_t family = Family();
    return family == AF_INET || family == AF_INET6
               ? ntohs(Common::Load<std::uint16_t>(bytes.data() + 2))
               : 0;
}

// The IPv6 address starts at byte 8, after family, port and flow label; the IPv4 one starts at
// byte 4, and the other 12 bytes of the result stay zero.
std::array<std::uint8_t, 16> Endpoint::Address() const {
    std::array<std::uint8_t, 16> out{};
    if (Family() == AF_INET6) {
        std::memcpy(out.data(), bytes.data() + 8, 16);
    } else {
        std::memcpy(out.data(), bytes.data() + 4, 4);
    }
    return out;
}

std::uint32_t Endpoint::ScopeId() const {
    return Family() == AF_INET6 ? Common::Load<std::uint32_t>(bytes.data() + 24) : 0;
}

std::string Endpoint::ToString() const {
    // The "?" stays in place if inet_ntop fails. IPv6 text is put in brackets because its own
    // colons would run into the one before the port.
    char text[INET6_ADDRSTRLEN] = "?";
    const auto address = Address();
    if (Family() == AF_INET6) {
        inet_ntop(AF_INET6, address.data(), text, sizeof(text));
        return fmt::format("[{}]:{}", text, Port());
    }
    inet_ntop(AF_INET, address.data(), text, sizeof(text));
    return fmt::format("{}:{}", text, Port());
}

// Compares fields and not all 128 bytes, so padding or an IPv6 flow label that differs does not
// split one peer in two. The port is compared as its raw bytes, since Port() gives 0 for other
// families.
bool operator==(const Endpoint& a, const Endpoint& b) {
    return a.Family() == b.Family() && a.Address() == b.Address() &&
           Common::Load<std::uint16_t>(a.bytes.data() + 2) ==
               Common::Load<std::uint16_t>(b.bytes.data() + 2) &&
           a.ScopeId() == b.ScopeId();
}

// Uses the same four fields as operator==, so two endpoints are equivalent in a std::map exactly
// when they are equal. The order is only good for lookup: the port is loaded in network byte
// order, so on a little-endian host port 256 (bytes 01 00, loaded as 1) sorts before port 1
// (loaded as 256).
bool operator<(const Endpoint& a, const Endpoint& b) {
    const auto key = [](const Endpoint& e) {
        return std::make_tuple(e.Family(), e.Address(),
                               Common::Load<std::uint16_t>(e.bytes.data() + 2), e.ScopeId());
    };
    return key(a) < key(b);
}

// Counts how often the same key was added for a peer; the count passed in by the caller is
// ignored. Adding K twice gives 2 references; adding a different key L then replaces the entry and
// starts again at 1, after which removing K fails and one removal of L erases the peer.
void Keyring::AddPeerKey(const Endpoint& peer, const PeerKey& key) {
    std::scoped_lock lock{mutex};
    const auto it = peers.find(peer);
    if (it == peers.end()) {
        PeerKey entry = key;
        entry.references = 1;
        peers.emplace(peer, entry);
        return;
    }
    if (it->second.key == key.key) {
        // Only the count changes here: port, flags and id stay as the first call set them.
        ++it->second.references;
        return;
    }
    it->second = key;
    it->second.references = 1;
}

bool Keyring::RemovePeerKey(const Endpoint& peer, const Key& key, std::uint8_t id) {
    std::scoped_lock lock{mutex};
    const auto it = peers.find(peer);
    if (it == peers.end() || it->second.key != key || it->second.id != id) {
        return false;
    }
    // A stored entry has at least one reference, so the decrement cannot wrap below zero.
    if (--it->second.references == 0) {
        peers.erase(it);
    }
    return true;
}

// Drops matching entries whatever their reference count, so a later RemovePeerKey for them returns
// false.
void Keyring::RemoveKeysWithId(std::uint8_t id) {
    std::scoped_lock lock{mutex};
    std::erase_if(peers, [id](const auto& entry) { return entry.second.id == id; });
}

void Keyring::SetWildcardKey(const Key& key) {
    std::scoped_lock lock{mutex};
    wildcard = key;
}

std::optional<Key> Keyring::GetWildcardKey() const {
    std::scoped_lock lock{mutex};
    return wildcard;
}

void Keyring::SetDefaultKey(const Key& key) {
    std::scoped_lock lock{mutex};
    default_key = key;
}

std::optional<Key> Keyring::GetDefaultKey() const {
    std::scoped_lock lock{mutex};
    return default_key;
}

// With set false the value is forgotten and the number passed is ignored; Encode then leaves the
// field out and Decode stops checking it.
void Keyring::SetCommunicationValue(std::uint32_t value, bool set) {
    std::scoped_lock lock{mutex};
    communication_value = set ? std::optional{value} : std::nullopt;
}

std::optional<std::uint32_t> Keyring::GetCommunicationValue() const {
    std::scoped_lock lock{mutex};
    return communication_value;
}

// Returns a copy, so the caller can encrypt or decrypt with the key after the lock is gone. The
// result is empty only when the peer has no entry and neither fallback key is set.
std::optional<Key> Keyring::LookupKey(const Endpoint& peer) const {
    std::scoped_lock lock{mutex};
    if (const auto it = peers.find(peer); it != peers.end()) {
        return it->second.key;
    }
    return wildcard ? wildcard : default_key;
}

// Looks at the peer's own entry only, without the fallbacks of LookupKey.
std::optional<PeerKey> Keyring::GetPeerKey(const Endpoint& peer) const {
    std::scoped_lock lock{mutex};
    const auto it = peers.find(peer);
    return it == peers.end() ? std::nullopt : std::optional{it->second};
}

namespace {

bool OpenSslRandom(std::uint8_t* out, std::size_t length) {
    return length <= INT32_MAX && RAND_bytes(out, static_cast<int>(length)) == 1;
}

bool OpenSslCfb128(const Key& key, const std::array<std::uint8_t, 16>& iv, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length, bool encrypt) {
    // EVP_CipherUpdate takes an int length, so a larger size has to be refused before the cast.
    if (length > INT32_MAX) {
        return false;
    }
    EVP_CIPHER_CTX* const ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int written = 0;
    int final_written = 0;
    // CFB works as a stream cipher without padding, so the output must be exactly as long as the
    // input. The && chain stops at the first failing step, and the context is freed on success and
    // failure alike.
    const bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
        EVP_CipherFinal_ex(ctx, out + written, &final_written) == 1 &&
        static_cast<std::size_t>(written) + static_cast<std::size_t>(final_written) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool OpenSslHmacSha1(const Key& key, const std::uint8_t* data, std::size_t length,
                     std::array<std::uint8_t, 20>& out) {
    unsigned int size = 0;
    return HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, length, out.data(),
                &size) != nullptr &&
           size == out.size();
}

const CryptoOps g_openssl{&OpenSslRandom, &OpenSslCfb128, &OpenSslHmacSha1};
// Points at g_openssl until SetCryptoForTests swaps it. The release store there pairs with the
// acquire load in Crypto(), so a thread that sees a new table also sees its contents.
std::atomic<const CryptoOps*> g_crypto{&g_openssl};

const CryptoOps& Crypto() {
    return *g_crypto.load(std::memory_order_acquire);
}

// Builds the 16-byte IV by repeating the 4-byte seed four times: 01 02 03 04 becomes 01 02 03 04
// 01 02 03 04 and so on. Both ends derive it this way, so only the seed has to travel in the
// frame.
std::array<std::uint8_t, 16> IvFromSeed(const std::uint8_t* seed) {
    std::array<std::uint8_t, 16> iv;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(iv.data() + i * 4, seed, 4);
    }
    return iv;
}

// The tag is the first 4 of the 20 HMAC-SHA1 bytes; out is left untouched on failure.
bool Tag(const Key& key, const std::uint8_t* data, std::size_t length, std::uint8_t out[4]) {
    std::array<std::uint8_t, 20> mac;
    if (!Crypto().hmac_sha1(key, data, length, mac)) {
        return false;
    }
    std::memcpy(out, mac.data(), 4);
    return true;
}

// The body and the protection bits applied; empty when protection was due and failed.
struct Sealed {
    std::vector<std::uint8_t> body;
    std::uint8_t bits = 0;
};

// Lays the body out as seed (4 bytes, if encrypted), tag (4 bytes, if authenticated), then data. A
// 10-byte payload with both protections gives front = 8, an 18-byte body and bits = 3. Open relies
// on this same order.
std::optional<Sealed> Seal(const Keyring& keyring, const std::uint8_t* payload, std::size_t length,
                           const Endpoint& peer, Protection protection) {
    Sealed sealed;
    const auto key =
        (protection.encrypt || protection.authenticate) ? keyring.LookupKey(peer) : std::nullopt;
    if (!key) {
        // A peer without a key is spoken to in the clear.
        sealed.body.assign(payload, payload + length);
        return sealed;
    }
    const std::size_t front = (protection.encrypt ? 4 : 0) + (protection.authenticate ? 4 : 0);
    sealed.body.resize(front + length);
    std::uint8_t* const data = sealed.body.data() + front;
    if (protection.encrypt) {
        std::uint8_t* const seed = sealed.body.data();
        if (!Crypto().random(seed, 4) ||
            !Crypto().cfb128(*key, IvFromSeed(seed), payload, data, length, true)) {
            return std::nullopt;
        }
    } else if (length > 0) {
        std::memcpy(data, payload, length);
    }
    // This has to follow the encryption: the tag is taken over the data as it is sent, which lets
    // Open check it before decrypting anything.
    if (protection.authenticate) {
        std::uint8_t* const tag = sealed.body.data() + (protection.encrypt ? 4 : 0);
        if (!Tag(*key, data, length, tag)) {
            return std::nullopt;
        }
    }
    sealed.bits =
        static_cast<std::uint8_t>((protection.authenticate ? 2 : 0) | (protection.encrypt ? 1 : 0));
    return sealed;
}

// Reverses Seal, with bit 1 for encryption and bit 2 for the tag. A body shorter than its seed and
// tag is refused, while one of exactly that length opens to an empty payload.
bool Open(const Key& key, std::uint8_t bits, const std::uint8_t* body, std::size_t length,
          std::vector<std::uint8_t>& out) {
    const bool encrypted = (bits & 1) != 0;
    const bool authenticated = (bits & 2) != 0;
    const std::size_t front = (encrypted ? 4 : 0) + (authenticated ? 4 : 0);
    if (length < front) {
        return false;
    }
    const std::uint8_t* const data = body + front;
    const std::size_t size = length - front;
    if (authenticated) {
        std::uint8_t expected[4];
        // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal
        // how much of a tag matched.
        if (!Tag(key, data, size, expected) ||
            CRYPTO_memcmp(expected, body + (encrypted ? 4 : 0), 4) != 0) {
            return false;
        }
    }
    out.resize(size);
    if (encrypted) {
        return Crypto().cfb128(key, IvFromSeed(body), data, out.data(), size, false);
    }
    if (size > 0) {
        std::memcpy(out.data(), data, size);
    }
    return true;
}

} // namespace

const CryptoOps& OpenSslCrypto() {
    return g_openssl;
}

// Only the pointer is kept, so the table given must outlive its use by any codec.
void SetCryptoForTests(const CryptoOps* ops) {
    g_crypto.store(ops != nullptr ? ops : &g_openssl, std::memory_order_release);
}

// The keyring is shared with its other holders, so a key change applies from the next frame on. It
// is used without a null check and must be set; the observer may be empty.
FramingCodec::FramingCodec(std::shared_ptr<Keyring> keyring, BroadcastObserver observer)
    : keyring{std::move(keyring)}, observer{std::move(observer)} {}

// Reads 0xFF, a type byte, the ports, an optional 4-byte value and the body. In the type byte 0x80
// is required, 0x40 marks the short form with one port, 0x20 announces the value, and the low
// nibble gives kind and protection: 3 to 6 for frames with ports, 7 to 10 for segments. Each early
// return leaves kind at None and the payload empty.
Frame FramingCodec::Decode(const std::uint8_t* bytes, std::size_t length, const Endpoint& from) {
    Frame frame;
    if (length < 2 || bytes[0] != 0xFF || (bytes[1] & 0x80) == 0) {
        return frame;
    }
    const std::uint8_t type = bytes[1];
    const std::uint8_t nibble = type & 0x0F;
    if (nibble < 3 || nibble > 10) {
        return frame;
    }
    const bool segment = nibble >= 7;
    std::size_t offset;
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    if ((type & 0x40) != 0) {
        // The observer runs before the remaining checks, so it also sees frames that are dropped
        // below. The atomic counter keeps the limit when several threads decode at once.
        if (observer && observed.fetch_add(1) < MaxObservedFrames) {
            observer(std::span<const std::uint8_t>(bytes, length), from);
        }
        if (length < 4 || segment) {
            return frame;
        }
        // The short form carries one big-endian port that serves as both source and destination:
        // 12 34 gives 0x1234 for each.
        source = destination = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
        offset = 4;
    } else if (segment) {
        offset = 2;
    } else {
        if (length < 6) {
            return frame;
        }
        source = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
        destination = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
        offset = 6;
    }
    std::optional<std::uint32_t> carried;
    if ((type & 0x20) != 0) {
        // Each branch above made sure that length is at least offset, so this subtraction cannot
        // wrap.
        if (length - offset < 4) {
            return frame;
        }
        // The value is little-endian, unlike the ports: 78 56 34 12 reads as 0x12345678.
        carried = static_cast<std::uint32_t>(bytes[offset]) |
                  static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                  static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                  static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
        offset += 4;
    }
    // Control frames are exempt, since EncodeControl never writes a value. Otherwise, once a value
    // is set here, a frame with a different one or none at all is dropped; with none set, a
    // carried value is skipped over unchecked.
    if (segment || destination != ControlPort) {
        const auto expected = keyring->GetCommunicationValue();
        if (expected && carried != expected) {
            return frame;
        }
    }
    // Nibble 9 is a segment with bits 9 - 7 = 2, authenticated only; nibble 4 is a frame with
    // ports and bits 4 - 3 = 1, encrypted only.
    const std::uint8_t bits = static_cast<std::uint8_t>(nibble - (segment ? 7 : 3));
    // Looked up for plain frames too, because sender_keyed lets Frame::Satisfies turn down an
    // unprotected frame from a peer that has a key. A wildcard or default key makes every sender
    // count as keyed.
    const auto key = keyring->LookupKey(from);
    if (bits == 0) {
        frame.payload.assign(bytes + offset, bytes + length);
    } else if (!key || !Open(*key, bits, bytes + offset, length - offset, frame.payload)) {
        // Open may already have sized or filled the payload when decryption fails, so it is
        // emptied before the frame is returned.
        frame.payload.clear();
        return frame;
    }
    frame.protection = {(bits & 1) != 0, (bits & 2) != 0};
    frame.sender_keyed = key.has_value();
    frame.source_port = source;
    frame.destination_port = destination;
    frame.kind = segment                      ? FrameKind::Segment
                 : destination == ControlPort ? FrameKind::Control
                                              : FrameKind::Datagram;
    return frame;
}

std::optional<std::vector<std::uint8_t>>
FramingCodec::Encode(bool segment, std::uint16_t source_port, std::uint16_t destination_port,
                     const std::uint8_t* bytes, std::size_t length, const Endpoint& peer,
                     Protection protection) {
    // Sealing comes first because the type byte must state the protection really applied: for a
    // peer without a key the bits are 0 whatever was asked for.
    auto sealed = Seal(*keyring, bytes, length, peer, protection);
    if (!sealed) {
        // Never plain in place of protected: the frame is lost like a dropped datagram, and a
        // stream sends it again.
        const std::uint64_t n = seal_failures.fetch_add(1) + 1;
        // Logs the first 16 failures and then every thousandth, so a lasting failure does not
        // flood the log: 17 to 999 are silent and 1000 is reported.
        if (n <= 16 || n % 1000 == 0) {
            LOG_WARNING(Lib_Net, "P2P: a frame to {} was dropped: its protection failed{}",
                        peer.ToString(), n <= 16 ? "" : fmt::format(", {} times so far", n));
        }
        return std::nullopt;
    }
    const auto value = keyring->GetCommunicationValue();
    std::vector<std::uint8_t> frame;
    // The largest header is 10 bytes: 2 fixed, 4 for the ports and 4 for the value.
    frame.reserve(10 + sealed->body.size());
    frame.push_back(0xFF);
    // An encrypted and authenticated datagram with a value gets 0x80 | 0x20 | (3 + 3) = 0xA6, and
    // a plain segment without one 0x87. The sum is at most 10, so it stays within the low nibble
    // that Decode reads.
    frame.push_back(
        static_cast<std::uint8_t>(0x80 | (value ? 0x20 : 0) | ((segment ? 7 : 3) + sealed->bits)));
    if (!segment) {
        frame.push_back(static_cast<std::uint8_t>(source_port >> 8));
        frame.push_back(static_cast<std::uint8_t>(source_port));
        frame.push_back(static_cast<std::uint8_t>(destination_port >> 8));
        frame.push_back(static_cast<std::uint8_t>(destination_port));
    }
    if (value) {
        for (int i = 0; i < 4; ++i) {
            frame.push_back(static_cast<std::uint8_t>(*value >> (8 * i)));
        }
    }
    frame.insert(frame.end(), sealed->body.begin(), sealed->body.end());
    return frame;
}

std::optional<std::vector<std::uint8_t>> FramingCodec::EncodeSegment(const std::uint8_t* bytes,
                                                                     std::size_t length,
                                                                     const Endpoint& peer,
                                                                     Protection protection) {
    // Segment frames have no port fields, so the zeros are never written.
    return Encode(true, 0, 0, bytes, length, peer, protection);
}

std::optional<std::vector<std::uint8_t>>
FramingCodec::EncodeDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                             const std::uint8_t* bytes, std::size_t length, const Endpoint& peer,
                             Protection protection) {
    return Encode(false, source_port, destination_port, bytes, length, peer, protection);
}

std::vector<std::uint8_t> FramingCodec::EncodeControl(const std::uint8_t* bytes,
                                                      std::size_t length) {
    // Type 0x83 means ports present, no value and no protection, and both ports are ControlPort.
    // Decode therefore accepts the frame without a key and whatever communication value either
    // side has set.
    static constexpr std::uint8_t header[] = {0xFF, 0x83, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> frame(sizeof(header) + length);
    std::memcpy(frame.data(), header, sizeof(header));
    if (length > 0) {
        std::memcpy(frame.data() + sizeof(header), bytes, length);
    }
    return frame;
}

// Finds the local address the host would use towards a peer and remembers it. The lock is held
// through the socket calls, so threads asking for the same new peer probe it once.
AddressPair FramingCodec::ResolveLocal(const Endpoint& peer) {
    std::scoped_lock lock{mutex};
    if (const auto it = local_cache.find(peer); it != local_cache.end() && it->first == peer) {
        return it->second;
    }
    AddressPair pair;
    pair.family = peer.Family();
    pair.remote = peer.Address();
    Host::Error error = 0;
    const int fd = Host::OpenSocket(pair.family, SOCK_DGRAM, 0, &error);
    if (fd >= 0) {
        sockaddr_storage local{};
        socklen_t size = sizeof(local);
        // Connecting a UDP socket sends nothing; it only makes the kernel pick a route and a
        // source address, which getsockname then reads. If a step fails, local stays all zero.
        if (Host::Connect(fd, static_cast<const sockaddr*>(peer.Raw()), peer.Length()) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            pair.local = Endpoint::FromRaw(&local, size).Address();
        }
        Host::Close(fd);
    }
    // The whole cache is dropped once it holds 256 peers, which bounds it without tracking age;
    // the entry added next starts it anew.
    if (local_cache.size() >= MaxCachedPeers) {
        local_cache.clear();
    }
    local_cache.emplace(peer, pair);
    return pair;
}

std::size_t FramingCodec::CachedPeers() const {
    std::scoped_lock lock{mutex};
    return local_cache.size();
}

} // namespace Core::Net::P2P

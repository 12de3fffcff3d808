// The P2P frame: how payloads of P2P sockets, stream segments and control packets travel in one
// UDP datagram each on the P2P port, the optional protection of a frame's body (AES-128-CFB128
// and a 4-byte HMAC-SHA1 tag, keyed by the game's keys), the keyring those keys live in, and the
// codec that builds and checks frames.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Core::Net::P2P {

// A host socket address naming a peer.
struct Endpoint {
    std::array<std::uint8_t, 128> bytes{};

    static std::optional<Endpoint> FromIPv4(const char* dotted, std::uint16_t port);
    // At most 128 bytes are copied; the rest is zero.
    static Endpoint FromRaw(const void* address, std::size_t length);
    std::uint16_t Family() const;
    std::uint32_t Length() const;
    std::uint16_t Port() const;
    // The 16 address bytes (IPv4 in the first 4).
    std::array<std::uint8_t, 16> Address() const;
    std::uint32_t ScopeId() const;
    const void* Raw() const {
        return bytes.data();
    }
    std::string ToString() const;

    friend bool operator==(const Endpoint& a, const Endpoint& b);
    friend bool operator<(const Endpoint& a, const Endpoint& b);
};

struct Protection {
    bool encrypt = false;
    bool authenticate = false;

    std::uint16_t Pack() const {
        return static_cast<std::uint16_t>((encrypt ? 1 : 0) | (authenticate ? 0x100 : 0));
    }
    static Protection Unpack(std::uint16_t value) {
        return {(value & 1) != 0, (value & 0x100) != 0};
    }
    // Whether a frame that came with `carried` gives everything this asks for.
    bool MetBy(Protection carried) const {
        return (!encrypt || carried.encrypt) && (!authenticate || carried.authenticate);
    }
};

enum class FrameKind : std::uint32_t { None = 0, Segment = 1, Datagram = 2, Control = 3 };

struct Frame {
    FrameKind kind = FrameKind::None;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::vector<std::uint8_t> payload;
    // What the body came with.
    Protection protection;
    // The keyring holds a key for the sender: it can speak protected, so a socket that asks for
    // protection takes nothing less from it.
    bool sender_keyed = false;

    bool Satisfies(Protection wanted) const {
        return !sender_keyed || wanted.MetBy(protection);
    }
};

// The two host addresses of a conversation with one peer.
struct AddressPair {
    std::uint32_t family = 0;
    std::array<std::uint8_t, 16> local{};
    std::array<std::uint8_t, 16> remote{};
};

constexpr std::uint16_t ControlPort = 0xFFFF;
using Key = std::array<std::uint8_t, 16>;

struct PeerKey {
    Key key{};
    std::uint16_t port = 0;
    std::uint8_t flags = 0;
    std::uint8_t id = 0;
    std::uint32_t references = 0;
};

class Keyring {
public:
    void AddPeerKey(const Endpoint& peer, const PeerKey& key);
    bool RemovePeerKey(const Endpoint& peer, const Key& key, std::uint8_t id);
    void RemoveKeysWithId(std::uint8_t id);
    void SetWildcardKey(const Key& key);
    std::optional<Key> GetWildcardKey() const;
    void SetDefaultKey(const Key& key);
    std::optional<Key> GetDefaultKey() const;
    void SetCommunicationValue(std::uint32_t value, bool set);
    std::optional<std::uint32_t> GetCommunicationValue() const;
    // The peer's own key, else the wildcard key, else the default key.
    std::optional<Key> LookupKey(const Endpoint& peer) const;
    std::optional<PeerKey> GetPeerKey(const Endpoint& peer) const;

private:
    mutable std::mutex mutex;
    std::map<Endpoint, PeerKey> peers;
    std::optional<Key> wildcard;
    std::optional<Key> default_key;
    std::optional<std::uint32_t> communication_value;
};

// The cryptography under the frame protection; tests make a part of it fail.
struct CryptoOps {
    bool (*random)(std::uint8_t* out, std::size_t length);
    bool (*cfb128)(const Key& key, const std::array<std::uint8_t, 16>& iv, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length, bool encrypt);
    bool (*hmac_sha1)(const Key& key, const std::uint8_t* data, std::size_t length,
                      std::array<std::uint8_t, 20>& out);
};
const CryptoOps& OpenSslCrypto();
// Null puts OpenSSL back.
void SetCryptoForTests(const CryptoOps* ops);

class Codec {
public:
    virtual ~Codec() = default;
    virtual Frame Decode(const std::uint8_t* bytes, std::size_t length, const Endpoint& from) = 0;
    // Empty when the frame must not go out: protection was asked for a peer with a key and
    // could not be applied.
    virtual std::optional<std::vector<std::uint8_t>> EncodeSegment(const std::uint8_t* bytes,
                                                                   std::size_t length,
                                                                   const Endpoint& peer,
                                                                   Protection protection) = 0;
    virtual std::optional<std::vector<std::uint8_t>>
    EncodeDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                   const std::uint8_t* bytes, std::size_t length, const Endpoint& peer,
                   Protection protection) = 0;
    virtual std::vector<std::uint8_t> EncodeControl(const std::uint8_t* bytes,
                                                    std::size_t length) = 0;
    virtual AddressPair ResolveLocal(const Endpoint& peer) = 0;
};

using BroadcastObserver = std::function<void(std::span<const std::uint8_t>, const Endpoint&)>;

class FramingCodec final : public Codec {
public:
    static constexpr std::size_t MaxCachedPeers = 256;
    static constexpr std::uint32_t MaxObservedFrames = 16;

    FramingCodec(std::shared_ptr<Keyring> keyring, BroadcastObserver observer);

    Frame Decode(const std::uint8_t* bytes, std::size_t length, const Endpoint& from) override;
    std::optional<std::vector<std::uint8_t>> EncodeSegment(const std::uint8_t* bytes,
                                                           std::size_t length, const Endpoint& peer,
                                                           Protection protection) override;
    std::optional<std::vector<std::uint8_t>>
    EncodeDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                   const std::uint8_t* bytes, std::size_t length, const Endpoint& peer,
                   Protection protection) override;
    std::vector<std::uint8_t> EncodeControl(const std::uint8_t* bytes, std::size_t length) override;
    AddressPair ResolveLocal(const Endpoint& peer) override;

    std::size_t CachedPeers() const;
    // Frames dropped because their protection could not be applied.
    std::uint64_t SealFailures() const {
        return seal_failures.load();
    }

private:
    std::optional<std::vector<std::uint8_t>> Encode(bool segment, std::uint16_t source_port,
                                                    std::uint16_t destination_port,
                                                    const std::uint8_t* bytes, std::size_t length,
                                                    const Endpoint& peer, Protection protection);

    std::shared_ptr<Keyring> keyring;
    BroadcastObserver observer;
    std::atomic<std::uint32_t> observed{0};
    std::atomic<std::uint64_t> seal_failures{0};
    mutable std::mutex mutex;
    std::map<Endpoint, AddressPair> local_cache;
};

} // namespace Core::Net::P2P

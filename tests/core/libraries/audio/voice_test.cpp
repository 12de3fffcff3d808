// The voice library's bookkeeping: the port table and every check, call by call.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/voice/voice.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Voice;
using Libraries::ORBIS_OK;

constexpr std::int32_t Ok = ORBIS_OK;
constexpr std::int32_t NotInit = ORBIS_VOICE_ERROR_NOT_INITIALIZED;
constexpr std::int32_t AlreadyInit = ORBIS_VOICE_ERROR_ALREADY_INITIALIZED;
constexpr std::int32_t InvalidPort = ORBIS_VOICE_ERROR_INVALID_PORT;
constexpr std::int32_t InvalidArgument = ORBIS_VOICE_ERROR_INVALID_ARGUMENT;
constexpr std::int32_t NotAllocated = ORBIS_VOICE_ERROR_PORT_NOT_ALLOCATED;
constexpr std::int32_t NoFreePort = ORBIS_VOICE_ERROR_NO_FREE_PORT;

// One call of a table with the result it must give. The call is kept as a function, so it runs
// when RunRows reaches it and not while the table is built; that lets a row depend on the rows
// above it.
struct Row {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t expected;
};

// Runs the rows in table order. EXPECT_EQ lets the later rows run after a failure, and the row's
// text names the one that failed.
void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.expected) << row.what;
    }
}

// The library's state outlives a test, so the fixture ends it first and each test starts from an
// uninitialised library with no ports.
class VoiceTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The result is not checked, since End gives NotInit when the test before left nothing
        // initialised.
        sceVoiceEnd();
    }

    // Initialises the library and creates ports of the given types, ids 0 up.
    void InitWithPorts(std::initializer_list<std::uint32_t> types) {
        ASSERT_EQ(sceVoiceInit(&param, 0), Ok);
        for (std::uint32_t type : types) {
            // The id handed out is dropped. Callers take a type's place in the list as its port
            // id, which holds because the table is empty here and ids are handed out lowest first.
            std::uint32_t id = 99;
            ASSERT_EQ(sceVoiceCreatePort(&id, &type), Ok);
        }
    }

    std::uint64_t param = 0;
};

// The order of the rows matters: those above the init row run on an uninitialised library, those
// below it after a successful Init. Port 64 appears on both sides, NotInit before and InvalidPort
// after, so the initialisation check comes ahead of the range check.
TEST_F(VoiceTest, NothingWorksBeforeInitExceptTheStatelessCalls) {
    std::uint32_t id = 0;
    std::uint32_t type = 1;
    float volume = 0;
    std::uint8_t info[8];
    OrbisVoiceStartParam start{&volume};
    RunRows({
        {"create", [&] { return sceVoiceCreatePort(&id, &type); }, NotInit},
        {"volume of port 0", [&] { return sceVoiceGetVolume(0, &volume); }, NotInit},
        {"port 64 is checked after init", [&] { return sceVoiceGetVolume(64, &volume); }, NotInit},
        {"connect", [] { return sceVoiceConnectIPortToOPort(0, 1); }, NotInit},
        {"pause all", [] { return sceVoicePausePortAll(); }, NotInit},
        {"resume all", [] { return sceVoiceResumePortAll(); }, NotInit},
        {"mute all", [] { return sceVoiceSetMuteFlagAll(true); }, NotInit},
        {"resources", [&] { return sceVoiceGetResourceInfo(info); }, NotInit},
        {"start", [&] { return sceVoiceStart(&start); }, NotInit},
        {"stop", [] { return sceVoiceStop(); }, NotInit},
        {"end", [] { return sceVoiceEnd(); }, NotInit},
        {"VAD adjustment", [] { return sceVoiceVADAdjustment(1.0f, 2.0f); }, Ok},
        {"VAD version 1", [] { return sceVoiceVADSetVersion(1); }, Ok},
        {"VAD version 2", [] { return sceVoiceVADSetVersion(2); }, InvalidArgument},
        {"threads", [] { return sceVoiceSetThreadsParams(); }, Ok},
        {"init without a parameter", [] { return sceVoiceInit(nullptr, 0); }, InvalidArgument},
        {"init", [&] { return sceVoiceInit(&param, 7); }, Ok},
        {"init again", [&] { return sceVoiceInit(&param, 0); }, AlreadyInit},
        {"HQ init again", [&] { return sceVoiceInitHQ(&param, 0); }, AlreadyInit},
        {"port 64", [&] { return sceVoiceGetVolume(64, &volume); }, InvalidPort},
    });
    EXPECT_TRUE(LoggedContains("Port check failed: port_id = 0, error = 0x804e0801"));
    EXPECT_TRUE(LoggedContains("Port check failed: port_id = 64, error = 0x804e0804"));
    EXPECT_TRUE(LoggedContains("Invalid version: 2"));
    EXPECT_TRUE(LoggedContains("called, container = 7"));
}

TEST_F(VoiceTest, PortsAreHandedOutLowestFirstAndComeBackWithDefaults) {
    ASSERT_EQ(sceVoiceInit(&param, 0), Ok);
    // The first type past the valid ones: 0 to 5 all open ports in the other tests.
    std::uint32_t type = 6;
    std::uint32_t id = 99;
    EXPECT_EQ(sceVoiceCreatePort(&id, &type), InvalidArgument);
    EXPECT_EQ(sceVoiceCreatePort(nullptr, &type), InvalidArgument);
    EXPECT_EQ(sceVoiceCreatePort(&id, nullptr), InvalidArgument);
    EXPECT_EQ(id, 99u) << "nothing allocated";
    type = 3;
    for (std::uint32_t expected = 0; expected < MaxPorts; ++expected) {
        ASSERT_EQ(sceVoiceCreatePort(&id, &type), Ok);
        ASSERT_EQ(id, expected);
    }
    EXPECT_EQ(sceVoiceCreatePort(&id, &type), NoFreePort);
    // Port 5's record is moved off its defaults before it is deleted, so the 1.0 and 48000 read
    // below can only come from the new port's own set-up.
    EXPECT_EQ(sceVoiceSetBitRate(5, 1000), Ok);
    EXPECT_EQ(sceVoiceSetVolume(5, 0.25f), Ok);
    EXPECT_EQ(sceVoiceDeletePort(5), Ok);
    // A port that is already free gives InvalidPort here, not NotAllocated.
    EXPECT_EQ(sceVoiceDeletePort(5), InvalidPort);
    EXPECT_EQ(sceVoiceCreatePort(&id, &type), Ok);
    EXPECT_EQ(id, 5u);
    float volume = 0;
    std::uint32_t bitrate = 0;
    EXPECT_EQ(sceVoiceGetVolume(5, &volume), Ok);
    EXPECT_EQ(sceVoiceGetBitRate(5, &bitrate), Ok);
    EXPECT_EQ(volume, 1.0f);
    EXPECT_EQ(bitrate, 48000u);

    // Mute-all reaches every record, and a new port starts unmuted all the same.
    EXPECT_EQ(sceVoiceSetMuteFlagAll(true), Ok);
    bool mute = false;
    EXPECT_EQ(sceVoiceGetMuteFlag(7, &mute), Ok);
    EXPECT_TRUE(mute);
    // With the table full again, freeing port 7 makes 7 the next id, so the query after the
    // creation reads the new port's record.
    EXPECT_EQ(sceVoiceDeletePort(7), Ok);
    EXPECT_EQ(sceVoiceCreatePort(&id, &type), Ok);
    EXPECT_EQ(sceVoiceGetMuteFlag(7, &mute), Ok);
    EXPECT_FALSE(mute);

    EXPECT_EQ(sceVoiceEnd(), Ok);
    ASSERT_EQ(sceVoiceInitHQ(&param, 0), Ok);
    EXPECT_EQ(sceVoiceCreatePort(&id, &type), Ok);
    EXPECT_EQ(id, 0u) << "End freed every port";
    EXPECT_TRUE(LoggedContains("No free port available"));
    EXPECT_TRUE(LoggedContains("Invalid port type: 6"));
}

// Follows one record through set, reset and get, then tries the same calls with null pointers and
// on port 1, which is free because only port 0 was created.
TEST_F(VoiceTest, SettersGettersAndResetKeepTheRecord) {
    InitWithPorts({1});
    float volume = 0;
    std::uint32_t bitrate = 0;
    bool mute = false;
    struct VolumeRow {
        float set, stored;
    };
    // Finite volumes are stored as given, even above 1 or below 0, while infinity and NaN are
    // stored as 0. The set call returns Ok for both kinds.
    const VolumeRow volumes[] = {{2.5f, 2.5f},
                                 {-1.0f, -1.0f},
                                 {std::numeric_limits<float>::infinity(), 0.0f},
                                 {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const VolumeRow& row : volumes) {
        EXPECT_EQ(sceVoiceSetVolume(0, row.set), Ok);
        EXPECT_EQ(sceVoiceGetVolume(0, &volume), Ok);
        EXPECT_EQ(volume, row.stored) << row.set;
    }
    // The getters run after the reset row, so they must bring back the defaults: bit rate 7
    // becomes 48000, mute true becomes false, and the 0 left by the NaN row becomes 1.0.
    RunRows({
        {"bit rate", [] { return sceVoiceSetBitRate(0, 7); }, Ok},
        {"mute", [] { return sceVoiceSetMuteFlag(0, true); }, Ok},
        {"reset", [] { return sceVoiceResetPort(0); }, Ok},
        {"get volume", [&] { return sceVoiceGetVolume(0, &volume); }, Ok},
        {"get bit rate", [&] { return sceVoiceGetBitRate(0, &bitrate); }, Ok},
        {"get mute", [&] { return sceVoiceGetMuteFlag(0, &mute); }, Ok},
        {"null volume", [] { return sceVoiceGetVolume(0, nullptr); }, InvalidArgument},
        {"null bit rate", [] { return sceVoiceGetBitRate(0, nullptr); }, InvalidArgument},
        {"null mute", [] { return sceVoiceGetMuteFlag(0, nullptr); }, InvalidArgument},
        {"free port's volume", [&] { return sceVoiceGetVolume(1, &volume); }, InvalidPort},
        {"free port's mute", [] { return sceVoiceSetMuteFlag(1, true); }, InvalidPort},
        {"free port's reset", [] { return sceVoiceResetPort(1); }, InvalidPort},
        {"pause", [] { return sceVoicePausePort(0); }, Ok},
        {"resume", [] { return sceVoiceResumePort(0); }, Ok},
        {"pause a free port", [] { return sceVoicePausePort(1); }, InvalidPort},
        {"update", [&] { return sceVoiceUpdatePort(0, &param); }, Ok},
        {"update without a parameter", [] { return sceVoiceUpdatePort(0, nullptr); },
         InvalidArgument},
        {"update a free port", [&] { return sceVoiceUpdatePort(1, &param); }, InvalidPort},
    });
    EXPECT_EQ(volume, 1.0f);
    EXPECT_EQ(bitrate, 48000u);
    EXPECT_FALSE(mute);
    EXPECT_TRUE(LoggedContains("Port 1 is not allocated"));
}

// Port 0 has type 0 and port 1 has type 5. An attribute has one accepted size: 1002 takes 4 bytes
// and is refused with 1. It also needs the right port: port 1 answers 1003 but not 1002, port 0
// the reverse.
TEST_F(VoiceTest, PortAttributesNeedTheirSizeAndPortType) {
    InitWithPorts({0, 5});
    struct AttrRow {
        std::uint32_t port;
        std::int32_t attr;
        std::uint32_t size;
        std::int32_t result;
        std::uint32_t written; // the value read back in `size` bytes
    };
    // In a refused row the last number is the 0xAA fill, as many bytes as the size: 0xAA for 1,
    // 0xAAAA for 2, 0xAAAAAAAA for 4. So it checks that a failing call writes nothing.
    const AttrRow rows[] = {
        {0, 1000, 1, Ok, 0},          {0, 1001, 1, Ok, 0},
        {0, 1002, 4, Ok, 1},          {0, 2000, 1, Ok, 0},
        {0, 2001, 4, Ok, 0},          {0, 2002, 1, Ok, 0},
        {1, 1003, 2, Ok, 0},          {0, 1002, 1, InvalidArgument, 0xAA},
        {0, 1003, 2, InvalidArgument, 0xAAAA}, {1, 1002, 4, InvalidArgument, 0xAAAAAAAA},
        {0, 999, 4, InvalidArgument, 0xAAAAAAAA}, {2, 1002, 4, InvalidPort, 0xAAAAAAAA},
    };
    for (const AttrRow& row : rows) {
        SCOPED_TRACE(row.attr);
        // Eight bytes, though the largest size is 4, leave room for the guard byte read at
        // value[row.size].
        std::array<std::uint8_t, 8> value;
        value.fill(0xAA);
        EXPECT_EQ(sceVoiceGetPortAttr(row.port, row.attr, value.data(), row.size), row.result);
        std::uint32_t written = 0;
        std::memcpy(&written, value.data(), row.size);
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(value[row.size], 0xAA) << "nothing past the size";
    }
    EXPECT_EQ(sceVoiceGetPortAttr(0, 1002, nullptr, 4), InvalidArgument);
    EXPECT_TRUE(LoggedContains("Invalid size 1 for attr_id 1002 (expected 4)"));
    EXPECT_TRUE(LoggedContains("Port 0 has the wrong type for attr_id 1003"));
    EXPECT_TRUE(LoggedContains("Invalid attr_id: 999"));
}

// The list gives port 0 type 1, port 1 type 2, port 2 type 3, port 3 type 4, port 4 type 5 and
// port 5 type 0; port 6 stays free. Types 1 and 2 accept writes, 3 and 4 accept reads.
TEST_F(VoiceTest, ReadsAndWritesMoveNoDataAndCheckThePortKind) {
    InitWithPorts({1, 2, 3, 4, 5, 0});
    std::uint8_t data[16] = {};
    struct IoRow {
        const char* what;
        bool read;
        std::uint32_t port;
        std::int32_t result;
        std::uint32_t size_after;
    };
    // A read sets the size to 0 even on success, since no data is delivered. An accepted write
    // keeps the 16 and a refused one sets 0. The codes differ: reading an input port gives
    // NotAllocated, writing an output port InvalidArgument.
    const IoRow rows[] = {
        {"read an output port", true, 2, Ok, 0},
        {"read the other output type", true, 3, Ok, 0},
        {"read a device output port", true, 4, InvalidArgument, 0},
        {"read an input port", true, 0, NotAllocated, 0},
        {"read a free port", true, 6, NotAllocated, 0},
        {"write an input port", false, 0, Ok, 16},
        {"write the other input type", false, 1, Ok, 16},
        {"write an output port", false, 2, InvalidArgument, 0},
        {"write a type-0 port", false, 5, InvalidArgument, 0},
        {"write a free port", false, 6, NotAllocated, 0},
    };
    for (const IoRow& row : rows) {
        // Set again for each row, because the call before may have left it at 0.
        std::uint32_t size = 16;
        const std::int32_t result = row.read ? sceVoiceReadFromOPort(row.port, data, &size)
                                             : sceVoiceWriteToIPort(row.port, data, &size);
        EXPECT_EQ(result, row.result) << row.what;
        EXPECT_EQ(size, row.size_after) << row.what;
    }
    // Ports 2 and 0 are right for the read and the write, so the null pointer is the only reason
    // to refuse.
    std::uint32_t size = 16;
    EXPECT_EQ(sceVoiceReadFromOPort(2, nullptr, &size), InvalidArgument);
    EXPECT_EQ(sceVoiceWriteToIPort(0, data, nullptr), InvalidArgument);
    EXPECT_EQ(size, 16u) << "the null check comes before the size is touched";
    EXPECT_TRUE(LoggedContains("Cannot read from a device output port: port_id = 4"));
    EXPECT_TRUE(LoggedContains("Port 0 is not an output port (type = 1)"));
    EXPECT_TRUE(LoggedContains("Port 2 is not an input port (type = 3)"));
}

// Port 0 has an output type and port 1 an input type, yet both are accepted in either place, and a
// pair that was not connected can be disconnected. Only the ids count: 64 is out of range, 2 is in
// range but free.
TEST_F(VoiceTest, ConnectionsAreCheckedButNotKept) {
    InitWithPorts({3, 1});
    RunRows({
        {"any two allocated ports", [] { return sceVoiceConnectIPortToOPort(0, 1); }, Ok},
        {"the same port", [] { return sceVoiceConnectIPortToOPort(1, 1); }, Ok},
        {"a free port", [] { return sceVoiceConnectIPortToOPort(0, 2); }, NotAllocated},
        {"port 64", [] { return sceVoiceDisconnectIPortFromOPort(64, 0); }, InvalidPort},
        {"disconnect", [] { return sceVoiceDisconnectIPortFromOPort(1, 0); }, Ok},
    });
    EXPECT_TRUE(LoggedContains("Port not allocated: in_port_id = 0, out_port_id = 2"));
    EXPECT_TRUE(LoggedContains("Invalid port: in_port_id = 64, out_port_id = 0"));
}

TEST_F(VoiceTest, InformationRecordsAndStart) {
    InitWithPorts({4});
    std::array<std::uint8_t, 32> info;
    info.fill(0xEE);
    ASSERT_EQ(sceVoiceGetPortInfo(0, info.data()), Ok);
    const auto word = [&info](std::size_t offset) {
        std::uint32_t value = 0;
        std::memcpy(&value, info.data() + offset, sizeof(value));
        return value;
    };
    EXPECT_EQ(word(0), 4u);
    EXPECT_EQ(word(4), 0u);
    EXPECT_EQ(word(8), 0xEEEEEEEEu) << "bytes 8 to 15 are left alone";
    EXPECT_EQ(word(12), 0xEEEEEEEEu);
    EXPECT_EQ(word(16), 0u);
    EXPECT_EQ(word(20), 1u);
    EXPECT_EQ(word(24), 0u);
    EXPECT_EQ(sceVoiceGetPortInfo(1, info.data()), NotAllocated);
    EXPECT_EQ(sceVoiceGetPortInfo(0, nullptr), InvalidArgument);

    std::array<std::uint8_t, 12> resources;
    resources.fill(0xEE);
    EXPECT_EQ(sceVoiceGetResourceInfo(resources.data()), Ok);
    // Byte 7 is written and byte 8 keeps the fill, so the record ends after eight bytes.
    EXPECT_EQ(resources[7], 0);
    EXPECT_EQ(resources[8], 0xEE);
    EXPECT_EQ(sceVoiceGetResourceInfo(nullptr), InvalidArgument);

    float memory = 0;
    // Start needs both the record and the pointer in it: either one null is refused.
    const OrbisVoiceStartParam no_memory{nullptr};
    const OrbisVoiceStartParam with_memory{&memory};
    EXPECT_EQ(sceVoiceStart(nullptr), InvalidArgument);
    EXPECT_EQ(sceVoiceStart(&no_memory), InvalidArgument);
    EXPECT_EQ(sceVoiceStart(&with_memory), Ok);
    EXPECT_EQ(sceVoiceStop(), Ok);
    // Pausing and resuming all ports needs an initialised library, not a started one.
    EXPECT_EQ(sceVoicePausePortAll(), Ok);
    EXPECT_EQ(sceVoiceResumePortAll(), Ok);
}

} // namespace

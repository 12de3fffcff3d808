// The audio tests' guest: tests/guest/audio_exe.c, loaded once per test program with the served
// libraries registered, and the script of calls its run_script function carries out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/logged_test.h"

namespace AudioTest {

enum OpCode : std::uint64_t {
    OpEnd,
    OpInit,
    OpOpen,
    OpClose,
    OpOutput,
    OpOutputs,
    OpSetVolume,
    OpMixLevel,
    OpPortState,
    OpLastTime,
    OpSystemState,
    OpMastering,
    OpStub,
    OpInOpen,
    OpInClose,
    OpInInput,
    OpInSilent,
    OpInStub,
};

// One call of the script; what a, b ... mean is listed with each op in audio_exe.c.
struct Op {
    std::uint64_t code = OpEnd, a = 0, b = 0, c = 0, d = 0, e = 0;
};

// One call and what the guest must report for it.
struct Step {
    const char* what;
    Op op;
    std::vector<std::uint64_t> reports;
};

// Port types and formats as the guest passes them.
enum PortType : std::uint32_t {
    Main = 0,
    Bgm = 1,
    Voice = 2,
    Personal = 3,
    PadSpk = 4,
    Audio3d = 126,
    Aux = 127,
};

constexpr std::uint32_t Handle(std::uint32_t slot, std::uint32_t type) {
    return slot | (type << 16) | 0x20000000u;
}

constexpr std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

// Loads the guest on first use. The before-init script of the program's environment runs here
// too, so it sees the library as no call has touched it yet.
void LoadGuest();
std::uint64_t GuestSymbol(const char* name);

// Runs the guest function `name` with `arg` on a guest thread made by the host, waits for it and
// gives back what it reported.
std::vector<std::uint64_t> RunGuest(const char* name, void* arg);
// The same on a thread that the test joins itself; false when it did not end in time.
void* StartGuest(const char* name, void* arg);
bool JoinGuest(void* thread);

// Runs the steps as one script and checks each step's reports.
void RunSteps(const std::vector<Step>& steps);

// What the before-init script reported: the exports before sceAudioOutInit, then two inits.
const std::vector<std::uint64_t>& BeforeInitReports();
// Runs the before-init script and the first init; once per program, from its environment.
void InitializeAudioOut();

// How the program's audio back end starts and stops around each test (SDL's audio subsystem is
// started per test, so a test may pick its own driver).
void StartBackend();
void StopBackend();

// Every audio test logs into a folder of its own, with the audio classes at Debug, and runs with
// the back end started and the audio settings at their defaults.
class AudioTestBase : public ::Test::LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace AudioTest

#include "graphics/orvane/fixes/low_energy_alert.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::LowEnergyAlert {

namespace {
using namespace Xbyak::util;
using Hooks::Place;

constexpr Place AlertVolume{0x901D7F, 8, {0xC5, 0xFA, 0x10, 0x05, 0x29, 0x67, 0xFB, 0x00}};
constexpr Place AlertSound{0x14E33BD, 8, {0x44, 0x89, 0xFF, 0xE8, 0xBB, 0xF9, 0x18, 0xFF}};
constexpr std::uint64_t SoundStart = 0x672D80;
constexpr std::uint64_t SoundValue = 0x66E550;
constexpr std::uint64_t SoundValueName = 0x182A37B;
constexpr std::int32_t SoundSlot = -0x1C;
// The stubs (the boost's call with every register saved around it), the second redirect and
// the redirect's own margin.
constexpr std::uint64_t LeastRoom = 633;

// The volume factor and the boost (its bits when above 1, else 0); the stubs address them
// absolutely.
alignas(8) std::uint32_t g_values[2] = {0x3F800000, 0};

using FixCode::After;

void CallGameCode(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint64_t address) {
    const std::uint64_t end = FixCode::Here(c) + 5;
    c.db(0xE8);
    c.dd(static_cast<std::uint32_t>(Hooks::Running(base, address) - end));
}
} // namespace

void SetVolume(std::uint32_t percent) {
    const float volume = static_cast<float>(std::min<std::uint32_t>(percent, 100)) / 50.0f;
    std::atomic_ref<std::uint32_t>(g_values[0])
        .store(std::bit_cast<std::uint32_t>(volume), std::memory_order_relaxed);
    std::atomic_ref<std::uint32_t>(g_values[1])
        .store(volume > 1.0f ? std::bit_cast<std::uint32_t>(volume) : 0, std::memory_order_relaxed);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&AlertVolume, &AlertSound},
                              "Orvane: the low energy alert's sound is not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the hooks of the low energy alert's sound")) {
        return false;
    }
    SetVolume(Settings::Get().low_energy_alert_volume);
    const auto values = reinterpret_cast<std::uint64_t>(g_values);

    const std::uint64_t volume = FixCode::Here(c);
    c.push(rax);
    c.mov(rax, values);
    c.vmovss(xmm0, dword[rax]);
    c.pop(rax);
    FixCode::JumpBack(c, base, After(AlertVolume));

    // The game reads the sound start's result after the call: the boost's test and its extra
    // call run with every register saved, so the game finds them as the start left them.
    const std::uint64_t sound = FixCode::Here(c);
    Xbyak::Label done;
    c.mov(edi, r15d);
    CallGameCode(c, base, SoundStart);
    FixCode::SaveAll(c);
    c.mov(rax, values);
    c.mov(eax, dword[rax + 4]);
    c.test(eax, eax);
    c.je(done, Xbyak::CodeGenerator::T_NEAR);
    c.mov(rcx, qword[rbp]); // the game's rbp
    c.cmp(eax, dword[rcx + SoundSlot]);
    c.jne(done, Xbyak::CodeGenerator::T_NEAR);
    c.sub(rsp, 16);
    c.mov(dword[rsp], eax);
    c.mov(edi, r15d);
    c.mov(esi, 12);
    c.mov(rdx, rsp);
    c.mov(ecx, 1);
    c.mov(r8, Hooks::Running(base, SoundValueName));
    CallGameCode(c, base, SoundValue);
    c.add(rsp, 16);
    c.L(done);
    FixCode::RestoreAll(c);
    FixCode::JumpBack(c, base, After(AlertSound));

    return FixCode::RedirectAll(base, c, room, {{AlertVolume, volume}, {AlertSound, sound}},
                                "Orvane: the low energy alert's sound could not be hooked");
}

} // namespace Orvane::LowEnergyAlert

namespace Orvane::LowEnergyAlertDetail {
float Volume() {
    return std::bit_cast<float>(std::atomic_ref<std::uint32_t>(LowEnergyAlert::g_values[0]).load());
}
float Boost() {
    return std::bit_cast<float>(std::atomic_ref<std::uint32_t>(LowEnergyAlert::g_values[1]).load());
}
} // namespace Orvane::LowEnergyAlertDetail

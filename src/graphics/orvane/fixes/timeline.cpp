/*
 * Makes event timelines advance between whole frames and keeps the main camera from jumping to an
 * unset node. OnPlayerUpdate notes the player on its thread and stamps its items, then
 * OnPlayerCheck confirms that player. The stubs that follow add the current fraction to times in
 * hundredths of a frame, and SampleAt adds it to float times. Player code relies on the
 * thread-local player, while item code finds its player through the stamp maps under
 * g_stamp_mutex. The camera part is separate and is installed even without the frame-rate patch.
 */
#include "graphics/orvane/fixes/timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::Timeline {

namespace {
using namespace Xbyak::util;
using FixCode::Read;
using Hooks::Place;

constexpr Place CameraNode{0x9CFA80, 5, {0x55, 0x48, 0x89, 0xE5, 0x53}};
constexpr Place PlayerUpdate = Hooks::Prologue(0x10F7320);
constexpr Place Sampler = Hooks::Prologue(0x14EFF80);
constexpr Place ChangeFlag{0x10F77A7, 8, {0x0F, 0x95, 0xC3, 0x44, 0x08, 0xD3, 0xEB, 0x02}};
constexpr Place PlayerTime1{
    0x10F7AC2, 10, {0x41, 0x03, 0x81, 0xB0, 0x00, 0x00, 0x00, 0x6B, 0xC0, 0x64}};
constexpr Place PlayerTime2{0x10F8590, 5, {0x03, 0x07, 0x6B, 0xC0, 0x64}};
constexpr Place ItemTime1{0x10F19E1, 9, {0x03, 0x83, 0xB0, 0x00, 0x00, 0x00, 0x6B, 0xC0, 0x64}};
constexpr Place ItemTime2{0x10F255F, 7, {0x6B, 0x80, 0xB0, 0x00, 0x00, 0x00, 0x64}};
constexpr Place ItemTime3{0x10F2601, 7, {0x6B, 0x91, 0xB0, 0x00, 0x00, 0x00, 0x64}};
// Begins where the five bytes of PatchCall end, so OnPlayerCheck runs right after that call
// returns.
constexpr Place PlayingTest{
    0x10F7424, 10, {0x41, 0x80, 0xBC, 0x24, 0xBC, 0x03, 0x00, 0x00, 0x00, 0x90}};
// The frame-rate patch: its call from the player, and two pieces of its code.
constexpr Place PatchCall{0x10F741F, 5, {0xE8, 0xFC, 0x6D, 0x41, 0xFF}};
constexpr Place PatchCode{0x50E220,
                          16,
                          {0x8B, 0x05, 0x66, 0xCE, 0x9E, 0x01, 0x3B, 0x05, 0x84, 0xE4, 0xA6, 0x01,
                           0x0F, 0x84, 0x42, 0x00}};
constexpr Place PatchStore{0x50E265, 8, {0xC5, 0xFA, 0x11, 0x05, 0xCB, 0xE3, 0xA6, 0x01}};
constexpr std::uint64_t MainCamera = 0x1EC3B20;
constexpr std::uint64_t LeastRoom = 3072;

// Game record offsets.
constexpr std::uint64_t OwnNode = 0x3C0;
constexpr std::uint64_t NodeBytes = 208;
constexpr std::uint64_t Items = 0x388;
constexpr std::uint64_t FirstFrame = 0x3A0;
constexpr std::uint64_t EndFrame = 0x3A4;
constexpr std::uint64_t CurrentFrame = 0x3B4;
constexpr std::uint64_t Playing = 0x3BC;
// At most 512 item pointers of 8 bytes; a longer list is taken as invalid and is not walked.
constexpr std::uint64_t MostItemBytes = 4096;
constexpr std::size_t PruneAbove = 2048;

using NodeRoutine = void (*)(std::uint64_t, std::uint64_t);
using SamplerRoutine = void (*)(std::uint64_t, std::uint32_t, std::uint64_t, float);

std::uint64_t g_base = 0;
NodeRoutine g_apply = nullptr;
SamplerRoutine g_sample = nullptr;

std::mutex g_camera_mutex;
std::array<std::uint8_t, NodeBytes> g_saved{};
bool g_has_saved = false;

// The player being updated on this thread, for callbacks that get no argument. It counts only once
// OnPlayerCheck has set t_confirmed for the same player.
thread_local std::uint64_t t_player = 0;
thread_local bool t_confirmed = false;

// The player that last listed an item, and the frame number at which it did.
struct ItemStamp {
    std::uint64_t player;
    std::uint32_t frame;
};
std::mutex g_stamp_mutex;
std::unordered_map<std::uint64_t, ItemStamp> g_items;
// Player address to the frame number of its last OnPlayerCheck.
std::unordered_map<std::uint64_t, std::uint32_t> g_players;

std::uint32_t FrameNumber() {
    return FixCode::GameU32(g_base, FixCode::Game::FrameNumber);
}

// min(0.999, x) for a fraction above 0, else 0.
float Clamped() {
    // The cap keeps a time below the next whole frame: 0.999 becomes 99 hundredths, never 100. A
    // NaN fails the comparison and gives 0.
    const float x = FixCode::GameFloat(g_base, FixCode::Game::TimelineFraction);
    return x > 0.0f ? std::min(0.999f, x) : 0.0f;
}

std::uint32_t Hundredths() {
    return static_cast<std::uint32_t>(Clamped() * 100.0f);
}

struct Range {
    std::int32_t first = 0, end = 0, current = 0;
};

// True while the player plays and its current frame lies in [first, end): with 10 to 20, frame 19
// passes and 20 does not. A failed read counts as not playing. The range is filled in even when
// the frame lies outside it.
bool PlayingInRange(std::uint64_t player, Range* range = nullptr) {
    std::uint8_t playing = 0;
    Range r;
    if (!Read(player + Playing, playing) || playing == 0 || !Read(player + FirstFrame, r.first) ||
        !Read(player + EndFrame, r.end) || !Read(player + CurrentFrame, r.current)) {
        return false;
    }
    if (range != nullptr) {
        *range = r;
    }
    return r.first <= r.current && r.current < r.end;
}

// Recognises a node holding (0, 0, 10) at 0x10 and (0, 0, 0) at 0x20. v[3] and v[7] are never
// loaded, so they must stay out of the comparison.
bool Unset(const std::uint8_t* node) {
    float v[8];
    std::memcpy(v, node + 0x10, 12);
    std::memcpy(v + 4, node + 0x20, 12);
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 10.0f && v[4] == 0.0f && v[5] == 0.0f &&
           v[6] == 0.0f;
}

void Apply(std::uint64_t camera, std::uint64_t node) {
    FixCode::CallGame(g_apply, camera, node);
}

// EmitCall's stack offsets depend on this order: with rbp pushed last, rax lies at rbp + 72 and
// rdx at rbp + 56. Adding or moving a register means changing those offsets.
const Xbyak::Reg64 Pushed[] = {rax, rcx, rdx, rsi, rdi, r8, r9, r10, r11};

void JumpBack(Xbyak::CodeGenerator& c, std::uint64_t base, const Place& place) {
    FixCode::JumpBack(c, base, FixCode::After(place));
}
} // namespace

void EmitCall(Xbyak::CodeGenerator& c, const void* callback, const Xbyak::Reg64* argument,
              Into result) {
    // Saves the caller-saved integer registers and the low 128 bits of xmm0 to xmm15 around a host
    // call. Flags are not kept, so a stub must use them before this or set them afterwards.
    for (const Xbyak::Reg64& r : Pushed) {
        c.push(r);
    }
    c.push(rbp);
    c.mov(rbp, rsp);
    // 256 bytes hold the sixteen xmm registers. The stub can start at any stack alignment, so rsp
    // is rounded down for the call and later recovered from rbp.
    c.sub(rsp, 256);
    c.and_(rsp, -16);
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(xword[rsp + 16 * i], Xbyak::Xmm(i));
    }
    if (argument != nullptr) {
        // rsp has moved by now, so passing it means the value on top of the stack before the ten
        // pushes, 80 bytes above rbp.
        if (argument->getIdx() == rsp.getIdx()) {
            c.mov(rdi, qword[rbp + 80]);
        } else {
            c.mov(rdi, *argument);
        }
    }
    FixCode::CallHost(c, callback);
    // eax and edx are popped again below, so the result is added to their saved slots. rbx is not
    // pushed and survives the call, so bl is changed directly.
    switch (result) {
    case Into::Eax:
        c.add(dword[rbp + 72], eax);
        break;
    case Into::Edx:
        c.add(dword[rbp + 56], eax);
        break;
    case Into::Bl:
        c.or_(bl, al);
        break;
    case Into::Nothing:
        break;
    }
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(Xbyak::Xmm(i), xword[rsp + 16 * i]);
    }
    c.mov(rsp, rbp);
    c.pop(rbp);
    for (int i = static_cast<int>(std::size(Pushed)) - 1; i >= 0; --i) {
        c.pop(Pushed[i]);
    }
}

std::uint64_t EmitScaledFrame(Xbyak::CodeGenerator& c, std::uint64_t base,
                              const Xbyak::Address& frame, std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    // Gives (eax + frame) x 100 plus the player's hundredths: frame 12 at a fraction of 0.5
    // becomes 1250.
    c.add(eax, frame);
    c.imul(eax, eax, 100);
    EmitCall(c, reinterpret_cast<const void*>(&PlayerFraction), nullptr, Into::Eax);
    FixCode::JumpBack(c, base, back);
    return stub;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    g_base = base;
    if (!FixCode::Detour(base, CameraNode, c, room, NodeRoutine{&ApplyCameraNode}, g_apply,
                         "Orvane: the camera node's application is not the expected code")) {
        return false;
    }
    return InstallSampling(base, c, room);
}

bool InstallSampling(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!Hooks::IsExpected(base, PatchCall) || !Hooks::IsExpected(base, PatchCode) ||
        !Hooks::IsExpected(base, PatchStore)) {
        LOG_INFO(Render_Vulkan,
                 "Orvane: event timelines step in whole frames without a frame rate patch");
        // A game without the patch is not a failure; its timelines keep stepping in whole frames.
        return true;
    }
    const Place* stubbed[] = {&ChangeFlag, &PlayerTime1, &PlayerTime2, &ItemTime1,
                              &ItemTime2,  &ItemTime3,   &PlayingTest};
    // Every stubbed place is checked before the first hook, so unexpected code at one of them
    // leaves the whole player untouched.
    for (const Place* place : stubbed) {
        if (!Hooks::IsExpected(base, *place)) {
            LOG_ERROR(Render_Vulkan, "Orvane: the timeline player is not the expected code");
            return false;
        }
    }
    if (FixCode::Left(c, room) < LeastRoom) {
        LOG_ERROR(Render_Vulkan, "Orvane: no room for the timeline player's hooks");
        return false;
    }
    std::uint64_t sample = 0;
    if (Hooks::Hook(base, PlayerUpdate, c, room, &OnPlayerUpdate, 0) > Hooks::Chained ||
        Hooks::Redirect(base, Sampler, c, room, reinterpret_cast<std::uint64_t>(&SampleAt),
                        &sample) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the timeline player is not the expected code");
        return false;
    }
    g_sample = reinterpret_cast<SamplerRoutine>(sample);

    // stubs[i] belongs to stubbed[i]; the final loop pairs them by index, so both orders must
    // match.
    std::array<std::uint64_t, std::size(stubbed)> stubs{};
    Xbyak::Label done;
    stubs[0] = FixCode::Here(c);
    // Uses the flags left by the game's comparison, so it has to come first. If nothing changed,
    // IsPlaying is asked, so a playing timeline counts as changed even while its whole frame stays
    // the same.
    c.setne(bl);
    c.or_(bl, r10b);
    c.test(bl, bl);
    c.jnz(done, Xbyak::CodeGenerator::T_NEAR);
    EmitCall(c, reinterpret_cast<const void*>(&IsPlaying), nullptr, Into::Bl);
    c.L(done);
    // Not the end of the replaced bytes, which is 0x10F77AF, but two bytes further on.
    FixCode::JumpBack(c, base, 0x10F77B1);
    stubs[1] = EmitScaledFrame(c, base, dword[r9 + 0xB0], 0x10F7ACC);
    stubs[2] = EmitScaledFrame(c, base, dword[rdi], 0x10F8595);
    stubs[3] = FixCode::Here(c);
    c.add(eax, dword[rbx + 0xB0]);
    c.imul(eax, eax, 100);
    EmitCall(c, reinterpret_cast<const void*>(&ItemFraction), &rbx, Into::Eax);
    JumpBack(c, base, ItemTime1);
    stubs[4] = FixCode::Here(c);
    // rax holds the item until the multiplication overwrites it, so it is pushed first and handed
    // to ItemFraction from the top of the stack. The lea then drops it.
    c.push(rax);
    c.imul(eax, dword[rax + 0xB0], 100);
    EmitCall(c, reinterpret_cast<const void*>(&ItemFraction), &rsp, Into::Eax);
    c.lea(rsp, ptr[rsp + 8]);
    JumpBack(c, base, ItemTime2);
    stubs[5] = FixCode::Here(c);
    c.imul(edx, dword[rcx + 0xB0], 100);
    EmitCall(c, reinterpret_cast<const void*>(&ItemFraction), &rcx, Into::Edx);
    JumpBack(c, base, ItemTime3);
    stubs[6] = FixCode::Here(c);
    EmitCall(c, reinterpret_cast<const void*>(&OnPlayerCheck), &r12, Into::Nothing);
    // Repeats the test of the playing byte after the callback, so the game receives these flags
    // and not those the host call left.
    c.cmp(byte[r12 + 0x3BC], 0);
    JumpBack(c, base, PlayingTest);

    // The game is redirected only once all seven stubs are complete.
    for (std::size_t i = 0; i < std::size(stubbed); ++i) {
        if (!FixCode::RedirectTo(base, *stubbed[i], c, room, stubs[i])) {
            LOG_ERROR(Render_Vulkan, "Orvane: no room for the timeline player's hooks");
            return false;
        }
    }
    LOG_INFO(Render_Vulkan, "Orvane: event timelines sample between whole frames");
    return true;
}

void ApplyCameraNode(std::uint64_t camera, std::uint64_t node) {
    std::uint64_t main = 0;
    // The main camera is read on every call, so a replaced camera is recognised at once.
    std::memcpy(&main, reinterpret_cast<const void*>(Hooks::Running(g_base, MainCamera)), 8);
    if (node == 0 || camera != main || !FixCode::CanRead(node, NodeBytes)) {
        Apply(camera, node);
        return;
    }
    // Held through Apply, because the game may be reading g_saved while another thread wants to
    // overwrite it.
    std::scoped_lock lock{g_camera_mutex};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(node);
    // If the main camera falls back to its own node while that is unset, the last good node is
    // applied again. Other nodes are copied in full, so the copy outlives the game's object.
    if (node == camera + OwnNode && Unset(bytes) && g_has_saved) {
        Apply(camera, reinterpret_cast<std::uint64_t>(g_saved.data()));
        return;
    }
    std::memcpy(g_saved.data(), bytes, NodeBytes);
    g_has_saved = true;
    Apply(camera, node);
}

void OnPlayerUpdate(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    const std::uint64_t player = registers->rdi;
    t_player = player;
    // Cleared for each update, so neither fractions nor SampleAt act on this player before
    // OnPlayerCheck has seen it.
    t_confirmed = false;
    std::uint64_t begin = 0, end = 0;
    if (!Read(player + Items, begin) || !Read(player + Items + 8, end) || begin == 0 ||
        begin > end || end - begin > MostItemBytes || !FixCode::CanRead(begin, end - begin)) {
        return;
    }
    const std::uint32_t f = FrameNumber();
    std::scoped_lock lock{g_stamp_mutex};
    if (g_items.size() > PruneAbove) {
        // The unsigned difference also holds when the frame number wraps: at frame 1, a stamp of
        // 0xFFFFFFFF is 2 frames old and stays. Stamps this old would be refused by ItemFraction
        // anyway.
        std::erase_if(g_items, [f](const auto& item) { return f - item.second.frame >= 3; });
        std::erase_if(g_players, [f](const auto& p) { return f - p.second >= 3; });
    }
    for (std::uint64_t at = begin; at + 8 <= end; at += 8) {
        std::uint64_t item;
        std::memcpy(&item, reinterpret_cast<const void*>(at), 8);
        if (item != 0) {
            g_items[item] = {player, f};
        }
    }
}

void OnPlayerCheck(std::uint64_t player) {
    // A check of a different player withdraws the confirmation, so its fraction is not applied to
    // the wrong timeline.
    t_confirmed = player == t_player;
    const std::uint32_t f = FrameNumber();
    std::scoped_lock lock{g_stamp_mutex};
    g_players[player] = f;
}

std::uint32_t IsPlaying() {
    return t_confirmed && t_player != 0 && PlayingInRange(t_player) ? 1 : 0;
}

std::uint32_t PlayerFraction() {
    return IsPlaying() != 0 ? Hundredths() : 0;
}

std::uint32_t ItemFraction(std::uint64_t item) {
    const std::uint32_t f = FrameNumber();
    std::uint64_t player = 0;
    std::uint32_t player_stamp = 0;
    {
        std::scoped_lock lock{g_stamp_mutex};
        const auto found = g_items.find(item);
        // An item's stamp may come from this frame or the one before. An older one could belong to
        // a player that no longer lists the item.
        if (found == g_items.end() || f - found->second.frame > 1) {
            return 0;
        }
        player = found->second.player;
        const auto stamp = g_players.find(player);
        if (stamp == g_players.end()) {
            return 0;
        }
        player_stamp = stamp->second;
    }
    // The player must also have been checked in this frame or the last. Its fields are read after
    // the lock is released, from the copied address.
    if (f - player_stamp >= 2 || !PlayingInRange(player)) {
        return 0;
    }
    return Hundredths();
}

void SampleAt(std::uint64_t a, std::uint32_t b, std::uint64_t c, float time) {
    Range range;
    // Only a time equal to the player's current whole frame is moved: at frame 12 with a fraction
    // of 0.4, 12 becomes 12.4, while a request for 15 passes unchanged.
    if (t_confirmed && t_player != 0 && PlayingInRange(t_player, &range) && !std::isnan(time) &&
        time == static_cast<float>(range.current)) {
        time = std::min(static_cast<float>(range.end), time + Clamped());
    }
    FixCode::CallGame(g_sample, a, b, c, time);
}

} // namespace Orvane::Timeline

namespace Orvane::TimelineDetail {
void Reset() {
    {
        std::scoped_lock lock{Timeline::g_camera_mutex};
        Timeline::g_has_saved = false;
    }
    // These two are thread-local, so only the calling thread's player is forgotten.
    Timeline::t_player = 0;
    Timeline::t_confirmed = false;
    std::scoped_lock lock{Timeline::g_stamp_mutex};
    Timeline::g_items.clear();
    Timeline::g_players.clear();
}
void SetGame(std::uint64_t base) {
    Timeline::g_base = base;
}
std::size_t ItemStamps() {
    std::scoped_lock lock{Timeline::g_stamp_mutex};
    return Timeline::g_items.size();
}
} // namespace Orvane::TimelineDetail

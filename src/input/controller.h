// The five pad slots through which host pads, keyboard and mouse reach the console pad library.
// GameController is a stand-in for now: a slot's lock, its opened SDL gamepad and a counter of
// the live states the pad timer has buffered.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Input {

class GameController {
public:
    GameController() = default;
    GameController(const GameController&) = delete;
    GameController& operator=(const GameController&) = delete;

    // Buffers the live state as the newest one the game's pad reads see. The caller holds
    // m_mutex; the 4 ms pad timer does.
    void PushLiveState();
    std::uint64_t BufferedStates() const {
        return buffered_states.load(std::memory_order_relaxed);
    }

    std::mutex m_mutex;
    // The SDL gamepad opened into this slot (an SDL_GameController*), null when none.
    void* m_sdl_gamepad = nullptr;

private:
    std::atomic<std::uint64_t> buffered_states{0};
};

class GameControllers {
public:
    static constexpr std::size_t SlotCount = 5;

    // The process's set, made on first use by whichever thread asks first; never null and never
    // freed by callers.
    static GameControllers* GetInstance();

    // Makes the five slots, slot 0 first.
    GameControllers();
    GameControllers(const GameControllers&) = default;
    GameControllers& operator=(const GameControllers&) = default;
    // The slots are left alone: they live until the process ends.
    virtual ~GameControllers();

    // Slots 0 to 4; any other index is fatal.
    GameController* operator[](std::size_t index) const;

private:
    std::array<GameController*, SlotCount> controllers{};
};

} // namespace Input

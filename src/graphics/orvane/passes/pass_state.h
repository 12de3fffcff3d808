// Where each pass keeps its state, and the first steps every pass's start takes. Kept free of
// the renderer's headers, so that the pass headers can bring it in.
#pragma once

#include <cstdint>

namespace Orvane {

// A buffer a pass replaced, kept until the frame that replaced it is done with it.
template <typename Buffer>
struct RetiredAt {
    Buffer buffer;
    // The frame that replaced it.
    std::uint64_t frame;
};

// The one state of a pass, for each pass's state type.
template <typename State>
State& PassStateOf() {
    static State state;
    return state;
}

// A pass's start: what its last start made released, and the device kept.
template <typename State, typename Device>
State& Restart(void (*release)(State&), const Device& device) {
    State& s = PassStateOf<State>();
    release(s);
    s.device = &device;
    return s;
}

// The same for a pass that allocates from the renderer's memory.
template <typename State, typename Device, typename Memory>
State& Restart(void (*release)(State&), const Device& device, Memory& memory) {
    State& s = Restart(release, device);
    s.memory = &memory;
    return s;
}

// The start of a pass that builds its pipelines on a build thread for a colour and a depth
// format: the last build waited for before anything it may still use is released.
template <typename State, typename Gate, typename Device, typename Format>
State& RestartBuilt(Gate& gate, void (*release)(State&), const Device& device, Format color,
                    Format depth) {
    gate.WaitAndReset();
    State& s = Restart(release, device);
    s.color = color;
    s.depth = depth;
    return s;
}

// The same for a pass that allocates from the renderer's memory.
template <typename State, typename Gate, typename Device, typename Memory, typename Format>
State& RestartBuilt(Gate& gate, void (*release)(State&), const Device& device, Memory& memory,
                    Format color, Format depth) {
    State& s = RestartBuilt(gate, release, device, color, depth);
    s.memory = &memory;
    return s;
}

} // namespace Orvane

#include <memory>

#include "common/assert.h"
#include "input/controller.h"

namespace Input {

void GameController::PushLiveState() {
    buffered_states.fetch_add(1, std::memory_order_relaxed);
}

GameControllers* GameControllers::GetInstance() {
    // Freed through the virtual destructor at exit; the slots themselves stay.
    static const std::unique_ptr<GameControllers> instance{new GameControllers()};
    return instance.get();
}

GameControllers::GameControllers() {
    for (GameController*& slot : controllers) {
        slot = new GameController();
    }
}

GameControllers::~GameControllers() = default;

GameController* GameControllers::operator[](std::size_t index) const {
    if (index >= SlotCount) {
        UNREACHABLE_MSG("Index {} is out of bounds for GameControllers!", index);
    }
    return controllers[index];
}

} // namespace Input

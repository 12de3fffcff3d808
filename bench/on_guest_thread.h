// Runs a host callable on a new guest thread and waits for it, as the game's own threads call.
#pragma once

#include "core/libraries/kernel/threads/pthread.h"

namespace Bench {

template <typename Body>
bool OnGuestThread(Body& body) {
    using namespace Libraries::Kernel;
    PthreadT thread = nullptr;
    return posix_pthread_create(
               &thread, nullptr,
               [](void* arg) -> void* {
                   (*static_cast<Body*>(arg))();
                   return nullptr;
               },
               &body) == 0 &&
           posix_pthread_join(thread, nullptr) == 0;
}

} // namespace Bench

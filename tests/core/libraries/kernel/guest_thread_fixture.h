// A fresh memory manager and thread registry per test, with helpers that run host functions as
// guest threads. Entries are plain host functions: guest code uses the host's calling convention.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/kernel/threads/pthread.h"
#include "core/memory_fixture.h"
#include "support/guest_given.h"

namespace KernelTest {

using namespace std::chrono_literals;
using Libraries::Kernel::PthreadAttrT;
using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;
using Libraries::Kernel::ThreadState;

class GuestThreadTest : public MemoryTest::MemoryManagerTest {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        state = std::make_unique<ThreadState>(*mm);
        ThreadState::SetInstance(state.get());
        stack = std::make_unique<::Test::GuestGivenStack>();
    }
    void TearDown() override {
        // Joined and detached threads are collected only once their host threads have ended;
        // nothing may still run on guest memory when it goes.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // Detached threads that are still on their way out count too: they reach the collection
        // list only once they have ended.
        while ((state->LiveCount() != 0 || state->CollectCount() != 0) &&
               std::chrono::steady_clock::now() < give_up) {
            state->GC(nullptr);
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(state->CollectCount(), 0u);
        ThreadState::SetInstance(nullptr);
        state.reset();
        stack.reset();
        MemoryManagerTest::TearDown();
    }

    PthreadT Create(PthreadEntryFunc entry, void* arg = nullptr, PthreadAttrT attr = nullptr,
                    const char* name = nullptr) {
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create_name_np(
                      &thread, attr != nullptr ? &attr : nullptr, entry, arg, name),
                  0);
        return thread;
    }

    // An entry that returns once the std::atomic<bool> it is given turns true.
    static void* WaitForRelease(void* release) {
        while (!static_cast<std::atomic<bool>*>(release)->load()) {
            std::this_thread::sleep_for(1ms);
        }
        return nullptr;
    }

    // Runs `body` on a guest thread and waits for it.
    template <typename Body>
    void OnGuestThread(Body body) {
        struct Box {
            Body* body;
        } box{&body};
        PthreadT thread = Create(
            [](void* arg) -> void* {
                (*static_cast<Box*>(arg)->body)();
                return nullptr;
            },
            &box);
        ASSERT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
    }

    char* GuestString(const char* text) {
        auto* const where =
            reinterpret_cast<char*>(Map(MemoryTest::KiB64, Core::VirtualAreaType::Flexible));
        std::strcpy(where, text);
        return where;
    }

    std::unique_ptr<ThreadState> state;
    // Records the test keeps in its locals are shared with its guest threads.
    std::unique_ptr<::Test::GuestGivenStack> stack;
};

} // namespace KernelTest

// Host memory a test hands guest code or served calls to write, given to the guest for as long
// as this lives: the way the program gives the guest the thread areas it makes on the host.
// Outside such memory a served call writes only guest mappings and the stack it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <pthread.h>

#include "core/guest_host_areas.h"

namespace Test {

class GuestGiven {
public:
    GuestGiven(const void* at, std::size_t size) : at{at} {
        Core::AddGuestHostArea(at, size);
    }
    template <typename Container>
    explicit GuestGiven(const Container& bytes)
        : GuestGiven(bytes.data(), bytes.size() * sizeof(*bytes.data())) {}
    ~GuestGiven() {
        Core::RemoveGuestHostArea(at);
    }
    GuestGiven(const GuestGiven&) = delete;
    GuestGiven& operator=(const GuestGiven&) = delete;

private:
    const void* at;
};

// Each of `all`'s containers, given as a whole for as long as this lives.
class GuestGivenEach {
public:
    template <typename Containers>
    explicit GuestGivenEach(const Containers& all) {
        for (const auto& one : all) {
            given.push_back(std::make_unique<GuestGiven>(one));
        }
    }

private:
    std::vector<std::unique_ptr<GuestGiven>> given;
};

// Records a test keeps on the host heap for the game: given to the guest for their whole life, so
// they must not be resized.
template <typename T>
class GuestVector : public std::vector<T> {
public:
    explicit GuestVector(std::size_t size, T fill = T{})
        : std::vector<T>(size, fill), given{this->data(), size * sizeof(T)} {}

private:
    GuestGiven given;
};
using GuestBytes = GuestVector<std::uint8_t>;

// The calling thread's host stack, for tests whose guest threads share records the test keeps in
// its locals, as guest threads share their creator's stack.
class GuestGivenStack {
public:
    GuestGivenStack() {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &base, &size);
            pthread_attr_destroy(&attr);
        }
        Core::AddGuestHostArea(base, size);
    }
    ~GuestGivenStack() {
        Core::RemoveGuestHostArea(base);
    }
    GuestGivenStack(const GuestGivenStack&) = delete;
    GuestGivenStack& operator=(const GuestGivenStack&) = delete;

private:
    void* base = nullptr;
};

} // namespace Test

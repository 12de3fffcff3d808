// A codec-manager context: registered codec types, the instance and batch tables, the queue of
// submitted batches and the worker thread that runs their jobs in order.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "core/libraries/ajm/ajm.h"
#include "core/libraries/ajm/ajm_batch.h"
#include "core/libraries/ajm/ajm_instance.h"

namespace Libraries::Ajm {

// Ids 1..N with a stack of free ids: a released id is the next one handed out.
template <typename T, std::uint32_t N>
class AjmSlotTable {
public:
    AjmSlotTable() {
        for (std::uint32_t i = 0; i < N; ++i) {
            free_ids[i] = i + 1;
        }
    }

    bool Full() const {
        return count == N;
    }

    // The id taken for `value`, or nothing when the table is full.
    std::optional<std::uint32_t> Create(T value) {
        if (Full()) {
            return std::nullopt;
        }
        const std::uint32_t id = free_ids[count++];
        slots[id - 1] = std::move(value);
        return id;
    }

    // Null for ids that name no live slot.
    T* Get(std::uint32_t id) {
        if (id == 0 || id > N || !slots[id - 1]) {
            return nullptr;
        }
        return &*slots[id - 1];
    }

    bool Destroy(std::uint32_t id) {
        if (Get(id) == nullptr) {
            return false;
        }
        free_ids[--count] = id;
        slots[id - 1].reset();
        return true;
    }

private:
    std::uint32_t count = 0;
    std::array<std::uint32_t, N> free_ids{};
    std::array<std::optional<T>, N> slots{};
};

// A bounded first-in first-out ring of batches with one producer side and one consumer.
class AjmBatchQueue {
public:
    static constexpr std::uint32_t Capacity = 4096;

    // Blocks while the ring is full.
    void Push(std::shared_ptr<AjmBatch> batch);
    // Waits for a batch; null once a stop is requested.
    std::shared_ptr<AjmBatch> Pop(std::stop_token stop);

private:
    std::array<std::shared_ptr<AjmBatch>, Capacity> ring;
    std::uint64_t read = 0;
    std::uint64_t write = 0;
    std::mutex producer_mutex;
    std::condition_variable not_full;
    std::mutex consumer_mutex;
    std::condition_variable_any not_empty;
};

class AjmContext {
public:
    static constexpr std::uint32_t MaxInstances = 12286;
    static constexpr std::uint32_t MaxBatches = 1023;

    AjmContext();
    ~AjmContext();
    AjmContext(const AjmContext&) = delete;
    AjmContext& operator=(const AjmContext&) = delete;

    std::int32_t ModuleRegister(AjmCodecType type);
    std::int32_t InstanceCreate(AjmCodecType type, std::uint64_t flags,
                                std::uint32_t* out_instance);
    std::int32_t InstanceDestroy(std::uint32_t instance);
    std::int32_t BatchStartBuffer(const std::uint8_t* batch, std::uint32_t batch_size,
                                  std::uint32_t* out_batch);
    std::int32_t BatchWait(std::uint32_t batch, std::uint32_t timeout);
    std::int32_t BatchCancel(std::uint32_t batch);

private:
    void WorkerThread(std::stop_token stop);
    void ProcessBatch(AjmBatch& batch);
    std::shared_ptr<AjmBatch> FindBatch(std::uint32_t id);

    std::array<std::atomic<bool>, static_cast<std::size_t>(AjmCodecType::Max)> registered{};
    std::shared_mutex instances_mutex;
    std::unique_ptr<AjmSlotTable<std::shared_ptr<AjmInstance>, MaxInstances>> instances;
    std::shared_mutex batches_mutex;
    std::unique_ptr<AjmSlotTable<std::shared_ptr<AjmBatch>, MaxBatches>> batches;
    AjmBatchQueue queue;
    std::mutex submit_mutex;
    std::jthread worker;
};

// The context table: contexts are numbered 1, 2, 3 in creation order and live until exit.
std::uint32_t CreateContext();
AjmContext* FindContext(std::uint32_t id);

} // namespace Libraries::Ajm

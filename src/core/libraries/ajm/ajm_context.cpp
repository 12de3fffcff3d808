/*
 * Accepts batches of codec jobs, queues them and runs them one after another on the context's
 * worker thread. A codec type has to be registered before an instance of it can be created, and
 * each job names its instance by id. BatchStartBuffer parses the buffer, takes a slot in the batch
 * table and pushes the batch; the worker pops it, claims it, runs it and then signals the
 * semaphore that BatchWait blocks on. Table and queue share ownership of a batch, and a successful
 * wait is what frees its slot.
 */
#include "core/libraries/ajm/ajm_context.h"

#include <chrono>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "core/ffmpeg/ffmpeg.h"

namespace Libraries::Ajm {

namespace {

// An instance handle holds the codec type above the low 14 bits and the slot id within them: type
// 1 in slot 5 is 0x4005, and the mask gives back 5. MaxInstances, 12286, has to stay within this
// mask.
constexpr std::uint32_t InstanceIndexMask = 0x3FFF;
constexpr std::uint32_t InfiniteTimeout = 0xFFFFFFFF;

// Contexts sit behind unique_ptr so that growth of the vector moves only pointers; FindContext
// hands out raw pointers that must stay valid.
struct ContextTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<AjmContext>> contexts;
};

ContextTable& Contexts() {
    static ContextTable table;
    return table;
}

} // namespace

void AjmBatchQueue::Push(std::shared_ptr<AjmBatch> batch) {
    {
        std::unique_lock lock{producer_mutex};
        // Both counters only grow and are reduced modulo Capacity on access, so their difference
        // is the fill level: 4096 is full, 0 is empty. They are guarded by consumer_mutex, which
        // is why the check takes it while already holding producer_mutex.
        not_full.wait(lock, [&] {
            std::scoped_lock consumer{consumer_mutex};
            return write - read < Capacity;
        });
        std::scoped_lock consumer{consumer_mutex};
        ring[write % Capacity] = std::move(batch);
        ++write;
    }
    not_empty.notify_one();
}

std::shared_ptr<AjmBatch> AjmBatchQueue::Pop(std::stop_token stop) {
    std::shared_ptr<AjmBatch> batch;
    {
        // Released before producer_mutex is taken below. Holding both here would reverse the lock
        // order of Push and could deadlock.
        std::unique_lock lock{consumer_mutex};
        // A stop ends the wait, but the result is still that of the condition, so null comes back
        // only when the ring is empty.
        if (!not_empty.wait(lock, stop, [&] { return write != read; })) {
            return nullptr;
        }
        batch = std::move(ring[read % Capacity]);
        ++read;
    }
    {
        // Taken so that a producer between its check and its wait cannot miss the wake.
        std::scoped_lock producer{producer_mutex};
    }
    not_full.notify_one();
    return batch;
}

AjmContext::AjmContext()
    : instances(std::make_unique<AjmSlotTable<std::shared_ptr<AjmInstance>, MaxInstances>>()),
      batches(std::make_unique<AjmSlotTable<std::shared_ptr<AjmBatch>, MaxBatches>>()) {
    // Started last because the thread uses the queue and the tables at once.
    worker = std::jthread{[this](std::stop_token stop) { WorkerThread(stop); }};
}

AjmContext::~AjmContext() {
    // The stop request also wakes a worker blocked in Pop. After the join no job can touch the
    // members about to be destroyed.
    worker.request_stop();
    if (worker.joinable()) {
        worker.join();
    }
}

std::int32_t AjmContext::ModuleRegister(AjmCodecType type) {
    const auto index = static_cast<std::uint32_t>(type);
    if (index >= static_cast<std::uint32_t>(AjmCodecType::Max)) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    // The exchange tests and sets in one step, so of two threads registering the same type just
    // one succeeds.
    if (registered[index].exchange(true)) {
        return ORBIS_AJM_ERROR_CODEC_ALREADY_REGISTERED;
    }
    return ORBIS_OK;
}

std::int32_t AjmContext::InstanceCreate(AjmCodecType type, std::uint64_t flags,
                                        std::uint32_t* out_instance) {
    const auto index = static_cast<std::uint32_t>(type);
    if (index >= static_cast<std::uint32_t>(AjmCodecType::Max)) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    if ((flags & 7) == 0) {
        return ORBIS_AJM_ERROR_WRONG_REVISION_FLAG;
    }
    if (!registered[index]) {
        return ORBIS_AJM_ERROR_CODEC_NOT_REGISTERED;
    }
    if (out_instance == nullptr) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    if (!AjmInstance::Decodes(type)) {
        // A type the console registers but nothing here decodes.
        LOG_ERROR(Lib_Ajm, "No decoder for codec type {}", index);
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    // Every decoder is FFmpeg's, loaded by the first instance; without it no codec is usable.
    const Ffmpeg::Codecs* const ff = Ffmpeg::LoadCodecs(Common::Log::Class::Lib_Ajm);
    if (ff == nullptr) {
        return ORBIS_AJM_ERROR_CODEC_NOT_REGISTERED;
    }
    std::unique_lock lock{instances_mutex};
    std::unique_ptr<AjmInstance> instance = AjmInstance::Create(type, AjmInstanceFlags{flags}, *ff);
    // Decodes has already turned away the types for which Create returns null, so the stored
    // pointer is not empty.
    const std::optional<std::uint32_t> id =
        instances->Create(std::shared_ptr<AjmInstance>{std::move(instance)});
    if (!id) {
        return ORBIS_AJM_ERROR_OUT_OF_MEMORY;
    }
    *out_instance = (index << 14) | *id;
    return ORBIS_OK;
}

std::int32_t AjmContext::InstanceDestroy(std::uint32_t instance) {
    // Declared before the lock: locals are destroyed in reverse order, so the mutex is free by the
    // time a decoder is torn down.
    std::shared_ptr<AjmInstance> last;
    std::unique_lock lock{instances_mutex};
    const std::uint32_t index = instance & InstanceIndexMask;
    std::shared_ptr<AjmInstance>* const slot = instances->Get(index);
    if (slot == nullptr) {
        return ORBIS_AJM_ERROR_INVALID_INSTANCE;
    }
    // Destroyed after the lock is given back, or later by a job still running on it.
    last = std::move(*slot);
    instances->Destroy(index);
    return ORBIS_OK;
}

std::int32_t AjmContext::BatchStartBuffer(const std::uint8_t* buffer, std::uint32_t batch_size,
                                          std::uint32_t* out_batch) {
    if (batch_size % 8 != 0) {
        LOG_ERROR(Lib_Ajm, "ORBIS_AJM_ERROR_MALFORMED_BATCH");
        return ORBIS_AJM_ERROR_MALFORMED_BATCH;
    }
    if (out_batch == nullptr || (buffer == nullptr && batch_size != 0)) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<AjmBatch> batch = AjmBatch::FromBatchBuffer({buffer, batch_size});
    std::optional<std::uint32_t> id;
    {
        std::unique_lock lock{batches_mutex};
        id = batches->Create(batch);
    }
    if (!id) {
        return ORBIS_AJM_ERROR_OUT_OF_RESOURCES;
    }
    *out_batch = *id;
    batch->id = *id;
    // Nothing would run for a batch without jobs, so it is finished here and a wait on it returns
    // at once.
    if (batch->jobs.empty()) {
        batch->finished.release();
    } else {
        std::scoped_lock lock{submit_mutex};
        queue.Push(std::move(batch));
    }
    return ORBIS_OK;
}

std::shared_ptr<AjmBatch> AjmContext::FindBatch(std::uint32_t id) {
    // The pointer is copied under the lock, which keeps the batch alive for the caller even if its
    // slot is freed meanwhile.
    std::shared_lock lock{batches_mutex};
    std::shared_ptr<AjmBatch>* const slot = batches->Get(id);
    return slot != nullptr ? *slot : nullptr;
}

std::int32_t AjmContext::BatchWait(std::uint32_t id, std::uint32_t timeout) {
    const std::shared_ptr<AjmBatch> batch = FindBatch(id);
    if (!batch) {
        return ORBIS_AJM_ERROR_INVALID_BATCH;
    }
    bool expected = false;
    // One waiter at a time. The flag stays set after a successful wait, so a thread that looked
    // the batch up earlier gets BUSY instead of blocking on a spent semaphore.
    if (!batch->waiting.compare_exchange_strong(expected, true)) {
        return ORBIS_AJM_ERROR_BUSY;
    }
    bool obtained = false;
    if (timeout == InfiniteTimeout) {
        batch->finished.acquire();
        obtained = true;
    } else {
        // A timeout of 0 only polls; other finite values are milliseconds.
        obtained = batch->finished.try_acquire();
        if (!obtained && timeout != 0) {
            obtained = batch->finished.try_acquire_until(std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds{timeout});
        }
    }
    if (!obtained) {
        // Lets a later call wait for the same batch again.
        batch->waiting = false;
        return ORBIS_AJM_ERROR_IN_PROGRESS;
    }
    {
        std::unique_lock lock{batches_mutex};
        std::shared_ptr<AjmBatch>* const slot = batches->Get(id);
        if (slot != nullptr && *slot == batch) {
            batches->Destroy(id);
        }
    }
    return batch->canceled ? ORBIS_AJM_ERROR_CANCELLED : ORBIS_OK;
}

std::int32_t AjmContext::BatchCancel(std::uint32_t id) {
    const std::shared_ptr<AjmBatch> batch = FindBatch(id);
    if (!batch) {
        return ORBIS_AJM_ERROR_INVALID_BATCH;
    }
    std::scoped_lock lock{batch->claim_mutex};
    // Once the worker has claimed the batch, canceling has no effect but still returns OK.
    if (!batch->processed) {
        batch->canceled = true;
    }
    return ORBIS_OK;
}

void AjmContext::WorkerThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:AjmWorker");
    while (!stop.stop_requested()) {
        std::shared_ptr<AjmBatch> batch = queue.Pop(stop);
        if (!batch) {
            break;
        }
        bool claimed = false;
        {
            std::scoped_lock lock{batch->claim_mutex};
            if (!batch->canceled) {
                batch->processed = true;
                claimed = true;
            }
        }
        if (claimed) {
            ProcessBatch(*batch);
        }
        // Signaled for a canceled batch too, otherwise its waiter would never wake.
        batch->finished.release();
    }
}

void AjmContext::ProcessBatch(AjmBatch& batch) {
    for (AjmJob& job : batch.jobs) {
        // The statistics id is a pseudo-instance with no slot, so it must be caught before the
        // lookup.
        if (job.instance_id == AJM_INSTANCE_STATISTICS) {
            ExecuteStatisticsJob(job);
            continue;
        }
        std::shared_ptr<AjmInstance> instance;
        {
            // Held only to copy the pointer. Decoding runs unlocked, and an instance destroyed
            // meanwhile lives until its job ends.
            std::shared_lock lock{instances_mutex};
            std::shared_ptr<AjmInstance>* const slot =
                instances->Get(job.instance_id & InstanceIndexMask);
            ASSERT_MSG(slot != nullptr, "Attempting to execute job on null instance");
            instance = *slot;
        }
        instance->ExecuteJob(job);
    }
}

std::uint32_t CreateContext() {
    ContextTable& table = Contexts();
    std::scoped_lock lock{table.mutex};
    table.contexts.push_back(std::make_unique<AjmContext>());
    // The size after the push is the id, so the first context is 1 and 0 never names one.
    return static_cast<std::uint32_t>(table.contexts.size());
}

AjmContext* FindContext(std::uint32_t id) {
    ContextTable& table = Contexts();
    std::scoped_lock lock{table.mutex};
    if (id == 0 || id > table.contexts.size()) {
        return nullptr;
    }
    return table.contexts[id - 1].get();
}

} // namespace Libraries::Ajm

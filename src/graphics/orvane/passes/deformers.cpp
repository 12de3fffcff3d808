#include "graphics/orvane/passes/deformers.h"

#include <mutex>

namespace Orvane::Deformers {

namespace {
std::mutex g_mutex;
DeformersDetail::FindAnswer g_find;
std::function<std::uint64_t()> g_generation;
Counts g_counts;
} // namespace

bool Start(const Device&, Memory&) {
    return true;
}

std::pair<std::uint64_t, std::uint64_t> Find(std::uint64_t deformer, std::uint64_t mesh_object,
                                             const Meshes::MeshRecord* record,
                                             std::uint64_t frame, std::uint64_t extra) {
    std::scoped_lock lock{g_mutex};
    return g_find ? g_find(deformer, mesh_object, record, frame, extra)
                  : std::pair<std::uint64_t, std::uint64_t>{0, 0};
}

std::uint64_t Generation() {
    std::scoped_lock lock{g_mutex};
    return g_generation ? g_generation() : 0;
}

void Update(vk::CommandBuffer, std::uint64_t, std::uint64_t, std::uint64_t) {}

void Record(vk::CommandBuffer, const Scene::Header&, std::uint64_t) {}

bool HoldBlended(std::uint32_t) {
    return true;
}

void TakeCounts(Counts& out) {
    std::scoped_lock lock{g_mutex};
    out = g_counts;
    g_counts = Counts{};
}

} // namespace Orvane::Deformers

namespace Orvane::DeformersDetail {

void AnswerFind(FindAnswer answer) {
    std::scoped_lock lock{Deformers::g_mutex};
    Deformers::g_find = std::move(answer);
}

void AnswerGeneration(std::function<std::uint64_t()> answer) {
    std::scoped_lock lock{Deformers::g_mutex};
    Deformers::g_generation = std::move(answer);
}

void AddCounts(const Deformers::Counts& counts) {
    std::scoped_lock lock{Deformers::g_mutex};
    Deformers::g_counts = counts;
}

} // namespace Orvane::DeformersDetail

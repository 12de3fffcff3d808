// The upscaler's resources, constants and per-dispatch order of work over the Lite back end.
#include "graphics/qln_fsr3/fsr4_lite_upscaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace Orvane::Fsr4Lite {

namespace {

// Borrowed, not owned. CreateUpscaler copies the table it points to, so it must stay valid up to
// that call, and a later change does not reach upscalers that already exist.
const Backend* g_current = nullptr;

// Longer chains than this are taken for loops.
constexpr std::uint32_t MaxChainLinks = 64;

// Returns the first link with the tag, or null for an empty chain, a missing tag or a match beyond
// the 64th link. Callers cast the link to the full description, so the tag alone decides how the
// memory is read.
const ChainLink* Find(const ChainLink* chain, std::uint64_t tag) {
    for (std::uint32_t n = 0; chain != nullptr && n < MaxChainLinks; ++n, chain = chain->next) {
        if (chain->tag == tag) {
            return chain;
        }
    }
    return nullptr;
}

// Rounds up to a multiple of 8: 1080 stays 1080 and 1081 becomes 1088.
std::uint32_t RoundUp8(std::uint32_t v) {
    return (v + 7) / 8 * 8;
}

std::uint32_t CeilDiv(std::uint32_t v, std::uint32_t d) {
    return (v + d - 1) / d;
}

// Copied byte for byte into the constant buffer, so field order and padding are a contract with
// the pass modules. The fields add up to 104 bytes, and the asserts below catch a shift in the
// layout.
struct FrameConstants {
    float inverse_upscale[2];
    float upscale_over_render[2];
    float render_over_upscale[2];
    float jitter[2];
    float motion_scale[2];
    float max_sizes[4];
    std::uint8_t zero0[8];
    std::uint32_t upscale[2];
    std::uint32_t reset;
    std::uint32_t render[2];
    float pre_exposure;
    float previous_pre_exposure;
    std::uint8_t zero1[12];
};
static_assert(sizeof(FrameConstants) == FrameConstantsBytes);
static_assert(offsetof(FrameConstants, max_sizes) == 40);
static_assert(offsetof(FrameConstants, upscale) == 64);
static_assert(offsetof(FrameConstants, previous_pre_exposure) == 88);

// The counts are one past the highest slot, not the number of entries: the first pass lists 7
// sampled images but has a count of 18 because its last slot is 17. Slots in between stay at
// NoResource.
struct PassBindings {
    std::uint32_t sampled_count;
    std::uint32_t storage_count;
    // {slot, owned resource or the dispatch's reference (OwnedCount + ref index)}
    std::uint32_t sampled[7][2];
    std::uint32_t storage[4][2];
};

// Puts the dispatch's references after the owned resources in one number range, so a table entry
// can name either; FillSlots undoes the offset.
constexpr std::uint32_t Ref(std::uint32_t i) {
    return OwnedCount + i;
}
constexpr std::uint32_t Colour = 0, Depth = 1, Motion = 2, Output = 3;
// Marks an unused table row. It has to be written out, as a row left to default to zero would mean
// slot 0.
constexpr std::uint32_t None = 0xFFFFFFFFu;

constexpr PassBindings FirstPass{18,
                                 4,
                                 {{0, HistoryColor},
                                  {1, Ref(Motion)},
                                  {2, Ref(Depth)},
                                  {3, Ref(Colour)},
                                  {4, HistoryAux},
                                  {6, UnitPair},
                                  {17, HistoryScalars}},
                                 {{3, StagedColor}, {None, 0}, {None, 0}, {None, 0}}};
constexpr PassBindings LastPass{
    10,
    10,
    {{3, Ref(Colour)}, {6, UnitPair}, {9, StagedColor}, {None, 0}, {None, 0}, {None, 0}, {None, 0}},
    {{1, HistoryColor}, {2, Ref(Output)}, {6, HistoryAux}, {9, HistoryScalars}}};

} // namespace

const char* ModelName(std::uint32_t index) {
    if (index == 4) {
        return "ultraperf";
    }
    if (index <= 3 || index == 5) {
        return "main";
    }
    return "unknown";
}

// Picks the smallest class that holds both dimensions, without swapping them: 1080 by 1920 is too
// tall for the first class and falls into "2160". Null means a zero size or one beyond 7680 by
// 4320.
const char* SizeClass(std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 7680 || height < 1 || height > 4320) {
        return nullptr;
    }
    if (width <= 1920 && height <= 1080) {
        return "1080";
    }
    if (width <= 3840 && height <= 2160) {
        return "2160";
    }
    return "4320";
}

std::uint64_t WorkBufferBytes(std::uint32_t width, std::uint32_t height) {
    const char* size_class = SizeClass(width, height);
    if (size_class == nullptr) {
        return 0;
    }
    // The first character is enough to tell the classes apart, since they begin with 1, 2 and 4.
    // PassGrid relies on the same thing, so a new class name must keep that character unique.
    if (size_class[0] == '1') {
        return 25'027'392;
    }
    return size_class[0] == '2' ? 99'820'992 : 398'707'392;
}

// Builds the names in a local and copies it out at the end, so `set` is untouched on failure.
// Model 0 at 1920 by 1080 gives "fsr4_lite_main_1080_pass0.spv" for pass 0.
bool FileName(std::uint32_t model_index, std::uint32_t width, std::uint32_t height, FileSet* set) {
    const char* model = ModelName(model_index);
    const char* size_class = SizeClass(width, height);
    if (set == nullptr || std::strcmp(model, "unknown") == 0 || size_class == nullptr) {
        return false;
    }
    FileSet made{};
    made.model_index = model_index;
    std::memcpy(made.size_class, size_class, std::strlen(size_class) + 1);
    for (std::uint32_t p = 0; p < PassCount; ++p) {
        const int n = std::snprintf(made.pass_file_names[p], sizeof(made.pass_file_names[p]),
                                    "fsr4_lite_%s_%s_pass%u.spv", model, size_class, p);
        // snprintf returns the length the full name would need, so this turns down a name of more
        // than 95 characters instead of handing out a shortened one.
        if (n < 0 || n > 95) {
            return false;
        }
    }
    const int n = std::snprintf(made.initializer_file_name, sizeof(made.initializer_file_name),
                                "fsr4_lite_%s%s_initializer.bin", model, "");
    if (n < 0 || n > 95) {
        return false;
    }
    *set = made;
    return true;
}

// Derives each pass's dispatch size and the nine width and height pairs sent as constants. For
// 1920 by 1080, pass 0 gets 120 by 68, because 1080 / 16 is 67.5 and a partial group must still
// run.
bool PassGrid(std::uint32_t width, std::uint32_t height, PassGridResult* out) {
    const char* size_class = SizeClass(width, height);
    if (size_class == nullptr || out == nullptr) {
        return false;
    }
    // The full width of the size class. The signed 64-bit type also makes the differences below
    // signed, so they are not computed in unsigned arithmetic.
    const std::int64_t c = size_class[0] == '1' ? 1920 : size_class[0] == '2' ? 3840 : 7680;
    const std::uint32_t w = RoundUp8(width);
    const std::uint32_t h = RoundUp8(height);
    // The margin is 5, or less when the width comes near the class width. At 1920 it is 960 + 1 -
    // 960 = 1, and it cannot drop below 1 because the rounded width never exceeds the class width.
    const std::int64_t m1 = std::min<std::int64_t>(5, c / 2 + 1 - w / 2);
    // At 1920 by 1080 this is 2 * 961 + 540 * 2 + 2 = 3004, which the grid turns into 94 groups of
    // 32. The quarter-size version below gives 1504 and 47 groups.
    const std::int64_t o1 = 2 * (w / 2 + m1) + (h / 2) * (m1 + 1) + 2;
    const std::int64_t m2 = std::min<std::int64_t>(5, c / 4 + 1 - w / 4);
    const std::int64_t o2 = 2 * (w / 4 + m2) + (h / 4) * (m2 + 1) + 2;
    const auto u1 = static_cast<std::uint32_t>(o1);
    const auto u2 = static_cast<std::uint32_t>(o2);
    *out = {};
    // Row p belongs to pass p; Schedule copies it into the job's first two sizes and sets the
    // third to 1.
    const std::uint32_t grid[PassCount][2] = {
        {CeilDiv(w, 16), CeilDiv(h, 16)},
        {CeilDiv(u1, 32), 1},
        {CeilDiv(w, 64), h / 8},
        {CeilDiv(u1, 32), 1},
        {CeilDiv(u2, 32), 1},
        {CeilDiv(w, 256), h / 4},
        {CeilDiv(u2, 32), 1},
        {CeilDiv(w, 256), h / 4},
        {CeilDiv(u1, 32), 1},
        {CeilDiv(w, 32), CeilDiv(h, 32)},
    };
    std::memcpy(out->dispatch, grid, sizeof(grid));
    const std::uint32_t sizes[9][2] = {{w / 2, h / 2}, {w, h},         {w / 2, h / 2},
                                       {w / 4, h / 4}, {w / 4, h / 4}, {w / 2, h / 2},
                                       {w, h},         {w, h},         {w, h}};
    for (int i = 0; i < 9; ++i) {
        out->sizes[i][0] = sizes[i][0];
        out->sizes[i][1] = sizes[i][1];
    }
    return true;
}

void SetCurrentBackend(const Backend* table) {
    g_current = table;
}

// Builds an upscaler from the description in the chain. `out` is written only on success, and each
// failure after the allocation frees what was made so far.
std::int32_t CreateUpscaler(Upscaler** out, const ChainLink* chain, const void*) {
    const auto* desc = reinterpret_cast<const UpscalerCreateDesc*>(Find(chain, CreateTag));
    if (out == nullptr || desc == nullptr || desc->max_render_width == 0 ||
        desc->max_render_height == 0 || desc->max_output_width < 1 ||
        desc->max_output_width > 7680 || desc->max_output_height < 1 ||
        desc->max_output_height > 4320) {
        return UpscalerInvalid;
    }
    // SetCurrentBackend has to be called with a table before the first upscaler is created.
    if (g_current == nullptr) {
        return UpscalerFailed;
    }
    auto* u = new (std::nothrow) Upscaler{};
    if (u == nullptr) {
        return UpscalerFailed;
    }
    // The upscaler keeps its own copy of the table, and all later calls, including the destroying
    // ones, go through that copy.
    u->backend = *g_current;
    u->max_render_width = desc->max_render_width;
    u->max_render_height = desc->max_render_height;
    u->max_output_width = desc->max_output_width;
    u->max_output_height = desc->max_output_height;
    u->flags = desc->flags;
    Backend* b = &u->backend;
    // A failure here only deletes the object, as there is no context to destroy yet. From the next
    // step on, the fail helper destroys the passes first and then deletes, because the table it
    // calls through lives inside the object.
    if (b->CreatePasses(b, UpscalerEffect, nullptr, &u->context_id) != Ok) {
        delete u;
        return UpscalerFailed;
    }
    u->passes_created = 1;

    const auto fail = [u, b] {
        b->DestroyPasses(b, u->context_id);
        delete u;
        return UpscalerFailed;
    };
    // Sized once from the largest output, which is why DispatchUpscaler refuses a larger upscale
    // size. An output of 2560 by 1440 falls into the middle class and takes 99,820,992 bytes.
    const std::uint64_t work = WorkBufferBytes(u->max_output_width, u->max_output_height);
    std::uint64_t weights_size = 0;
    const void* weights = Initializer(b, &weights_size);
    if (work == 0 || weights == nullptr) {
        return fail();
    }
    const std::uint32_t w = u->max_output_width, h = u->max_output_height;
    // Row i becomes owned[i], so the rows must stay in the order of the index constants, such as
    // WorkBuffer and Weights, that the pass tables and Schedule use.
    const ResourceDesc made[OwnedCount] = {
        {DescBuffer, 0, 0, 0, {}, nullptr, work}, {DescBuffer, 0, 0, 0, {}, weights, weights_size},
        {DescImage2, 4, w, h, {}, nullptr, 0},    {DescImage2, 10, w, h, {}, nullptr, 0},
        {DescImage2, 4, w, h, {}, nullptr, 0},    {DescImage2, 28, 2, 1, {}, nullptr, 0},
        {DescImage2, 6, 1, 1, {}, nullptr, 0},
    };
    for (std::uint32_t i = 0; i < OwnedCount; ++i) {
        if (b->CreateResource(b, &made[i], u->context_id, &u->owned[i]) != Ok) {
            return fail();
        }
    }
    // The five images get defined contents before a pass can read them as history. The clears are
    // only queued here; the upscaler calls ExecuteJobs in DispatchUpscaler, so they wait for a
    // command buffer.
    const std::uint32_t cleared[] = {HistoryColor, HistoryAux, StagedColor, HistoryScalars,
                                     UnitPair};
    for (std::uint32_t which : cleared) {
        Job job{};
        job.kind = JobClear;
        job.clear.target = u->owned[which];
        // UnitPair is the one image cleared to 1 in its first two channels; the others are cleared
        // to zero.
        if (which == UnitPair) {
            job.clear.colour[0] = 1.0f;
            job.clear.colour[1] = 1.0f;
        }
        if (b->ScheduleJob(b, &job) != Ok) {
            return fail();
        }
    }
    // Stays 0 until a dispatch succeeds. Every value stored after that is above zero, so 0 reaches
    // the constants only while no frame has completed.
    u->previous_pre_exposure = 0.0f;
    u->ready = 1;
    *out = u;
    return UpscalerOk;
}

namespace {

// Turns a pass table into the job's image slots. It writes only the listed slots, so the caller
// must have set the rest to NoResource beforehand.
void FillSlots(const PassBindings& bindings, const std::uint32_t owned[OwnedCount],
               const std::uint32_t refs[4], ComputeJob& j) {
    const auto resolve = [&](std::uint32_t which) {
        // Numbers below OwnedCount are owned resources; the rest index refs, so Ref(Depth)
        // resolves to refs[1].
        return which < OwnedCount ? owned[which] : refs[which - OwnedCount];
    };
    j.sampled_count = bindings.sampled_count;
    j.storage_count = bindings.storage_count;
    for (const auto& s : bindings.sampled) {
        if (s[0] != None) {
            j.sampled[s[0]].resource = resolve(s[1]);
        }
    }
    for (const auto& s : bindings.storage) {
        if (s[0] != None) {
            j.storage[s[0]].resource = resolve(s[1]);
        }
    }
}

// Queues the passes in order and stops at the first one refused. The weights, the work buffer and
// both constant records go to every pass; images go only to the first and the last.
std::int32_t Schedule(Upscaler* u, const std::uint32_t refs[4], const PassGridResult& grid,
                      const ConstantRecord& sizes, const ConstantRecord& frame) {
    Backend* b = &u->backend;
    Job job;
    for (std::uint32_t p = 0; p < PassCount; ++p) {
        // One Job is reused, so it is reset for each pass; otherwise the first pass's image slots
        // and counts would carry over into the second.
        job = {};
        job.kind = JobCompute;
        ComputeJob& j = job.compute;
        for (auto& s : j.sampled) {
            s.resource = NoResource;
        }
        for (auto& s : j.storage) {
            s.resource = NoResource;
        }
        for (auto& s : j.read_buffers) {
            s.resource = NoResource;
        }
        for (auto& s : j.write_buffers) {
            s.resource = NoResource;
        }
        // Pass numbers in a job start at 1, while the loop and the grid count from 0.
        j.pass_number = p + 1;
        j.read_buffer_count = 1;
        j.read_buffers[0].resource = u->owned[Weights];
        j.write_buffer_count = 1;
        j.write_buffers[0].resource = u->owned[WorkBuffer];
        // The order fixes the binding: WriteDescriptors puts constants[0], the size pairs, at 256
        // and constants[1], the frame values, at 257.
        j.constant_count = 2;
        j.constants[0] = sizes;
        j.constants[1] = frame;
        j.size[0] = grid.dispatch[p][0];
        j.size[1] = grid.dispatch[p][1];
        j.size[2] = 1;
        if (p == 0) {
            FillSlots(FirstPass, u->owned, refs, j);
        } else if (p == PassCount - 1) {
            FillSlots(LastPass, u->owned, refs, j);
        }
        const std::int32_t result = b->ScheduleJob(b, &job);
        if (result != Ok) {
            return result;
        }
    }
    return Ok;
}

} // namespace

// Runs one frame: check the sizes, register the caller's images, stage the constants, queue the
// passes, record them and unregister. Once registration has begun, each way out goes through
// UnregisterResources.
std::int32_t DispatchUpscaler(Upscaler** slot, const ChainLink* chain) {
    Upscaler* u = slot != nullptr ? *slot : nullptr;
    if (u == nullptr || u->passes_created == 0 || u->ready == 0) {
        return UpscalerFailed;
    }
    const auto* d = reinterpret_cast<const UpscalerDispatchDesc*>(Find(chain, DispatchTag));
    if (d == nullptr || d->command_buffer == VK_NULL_HANDLE || d->render_width == 0 ||
        d->render_height == 0 || d->render_width > u->max_render_width ||
        d->render_height > u->max_render_height) {
        return UpscalerInvalid;
    }
    // A zero upscale dimension means the largest output size, decided separately for width and
    // height.
    const std::uint32_t upscale_w = d->upscale_width != 0 ? d->upscale_width : u->max_output_width;
    const std::uint32_t upscale_h =
        d->upscale_height != 0 ? d->upscale_height : u->max_output_height;
    PassGridResult grid{};
    if (upscale_w > u->max_output_width || upscale_h > u->max_output_height ||
        !PassGrid(upscale_w, upscale_h, &grid)) {
        return UpscalerInvalid;
    }
    Backend* b = &u->backend;
    const auto end_early = [b, d, u] {
        b->UnregisterResources(b, d->command_buffer, u->context_id);
        return UpscalerFailed;
    };
    // Colour, depth, motion vectors, then the output (the seventh reference).
    std::uint32_t refs[4] = {NoResource, NoResource, NoResource, NoResource};
    const ResourceRef* in[4] = {&d->resources[0], &d->resources[1], &d->resources[2],
                                &d->resources[6]};
    for (int i = 0; i < 4; ++i) {
        // If a later image is refused, those registered before it are still given back through
        // end_early.
        if (b->RegisterResource(b, in[i], u->context_id, &refs[i]) != Ok || refs[i] == NoResource) {
            return end_early();
        }
    }
    // Zero, a negative value and NaN all fail the comparison and become 1, so the value kept for
    // the next frame is above zero.
    const float pre_exposure = d->pre_exposure > 0.0f ? d->pre_exposure : 1.0f;
    FrameConstants frame{};
    const auto fw = static_cast<float>(upscale_w), fh = static_cast<float>(upscale_h);
    const auto rw = static_cast<float>(d->render_width), rh = static_cast<float>(d->render_height);
    frame.inverse_upscale[0] = 1.0f / fw;
    frame.inverse_upscale[1] = 1.0f / fh;
    // With 1920 rendered and 3840 upscaled this is 2, and its inverse below is 0.5. The divisors
    // are not zero: the render size was checked above, and a zero upscale size was replaced or
    // refused.
    frame.upscale_over_render[0] = fw / rw;
    frame.upscale_over_render[1] = fh / rh;
    frame.render_over_upscale[0] = rw / fw;
    frame.render_over_upscale[1] = rh / fh;
    frame.jitter[0] = d->jitter_x;
    frame.jitter[1] = d->jitter_y;
    // Divided by the render size, so a scale of 1920 at a render width of 1920 becomes 1.
    frame.motion_scale[0] = d->motion_scale_x / rw;
    frame.motion_scale[1] = d->motion_scale_y / rh;
    frame.max_sizes[0] = static_cast<float>(u->max_output_width);
    frame.max_sizes[1] = static_cast<float>(u->max_output_height);
    frame.max_sizes[2] = static_cast<float>(u->max_render_width);
    frame.max_sizes[3] = static_cast<float>(u->max_render_height);
    frame.upscale[0] = upscale_w;
    frame.upscale[1] = upscale_h;
    frame.reset = d->reset != 0 ? 1 : 0;
    frame.render[0] = d->render_width;
    frame.render[1] = d->render_height;
    frame.pre_exposure = pre_exposure;
    frame.previous_pre_exposure = u->previous_pre_exposure;
    ConstantRecord frame_record{};
    ConstantRecord sizes_record{};
    // Both records are staged before a pass is queued, because every job carries them by value.
    if (b->StageConstants(b, &frame, sizeof(frame), &frame_record) != Ok ||
        b->StageConstants(b, grid.sizes, sizeof(grid.sizes), &sizes_record) != Ok) {
        return end_early();
    }
    if (Schedule(u, refs, grid, sizes_record, frame_record) != Ok ||
        b->ExecuteJobs(b, d->command_buffer) != Ok) {
        return end_early();
    }
    if (b->UnregisterResources(b, d->command_buffer, u->context_id) != Ok) {
        return UpscalerFailed;
    }
    // Updated only after the whole frame succeeded, so the next frame's previous value comes from
    // the last completed frame and not from a failed one.
    u->previous_pre_exposure = pre_exposure;
    return UpscalerOk;
}

// Destroys the passes before deleting, since the function table is part of the object. The slot is
// then cleared, so a second call through it returns UpscalerInvalid.
std::int32_t DestroyUpscaler(Upscaler** slot) {
    if (slot == nullptr || *slot == nullptr) {
        return UpscalerInvalid;
    }
    Upscaler* u = *slot;
    if (u->passes_created != 0) {
        u->backend.DestroyPasses(&u->backend, u->context_id);
    }
    delete u;
    *slot = nullptr;
    return UpscalerOk;
}

// Index 0 gives the colour history and 1 the staged colour. `out` may already be filled when this
// returns false, because the handle and size are judged only after the back end has written them.
bool QueryResource(Upscaler** slot, std::uint32_t which, ResourceQuery* out) {
    Upscaler* u = slot != nullptr ? *slot : nullptr;
    if (u == nullptr || u->ready == 0 || which > 1 || out == nullptr) {
        return false;
    }
    const std::uint32_t index = u->owned[which == 0 ? HistoryColor : StagedColor];
    u->backend.GetResource(&out->handle, &u->backend, index);
    u->backend.DescribeResource(&out->description, &u->backend, index);
    return out->handle.handle != 0 && out->description.width != 0 && out->description.height != 0;
}

namespace {

// Mirrors the digits of n around the radix point, which spreads successive values evenly over 0 to
// 1. For n = 3 in base 2 the digits 1 and 1 give 0.5 + 0.25 = 0.75; n = 0 gives 0.
float RadicalInverse(std::uint32_t n, std::uint32_t base) {
    float inverse = 1.0f / static_cast<float>(base);
    float scale = inverse;
    float value = 0.0f;
    while (n > 0) {
        value += static_cast<float>(n % base) * scale;
        n /= base;
        scale *= inverse;
    }
    return value;
}

} // namespace

// Answers every jitter query in the chain, skipping tags it does not know. It returns
// UpscalerInvalid if none was found or one is malformed; answers already written before a
// malformed one remain.
std::int32_t QueryJitter(const void*, const ChainLink* chain) {
    if (chain == nullptr) {
        return UpscalerInvalid;
    }
    std::int32_t result = UpscalerInvalid;
    for (std::uint32_t n = 0; chain != nullptr && n < MaxChainLinks; ++n, chain = chain->next) {
        if (chain->tag == JitterOffsetTag) {
            const auto* q = reinterpret_cast<const JitterOffsetQuery*>(chain);
            if (q->phase_count <= 0 || q->x == nullptr || q->y == nullptr) {
                return UpscalerInvalid;
            }
            // The remainder keeps the sign of the index, so -1 with 8 phases stays -1 and takes
            // the fixed offset of -0.5 on both axes. Index 9 wraps to 1.
            const std::int32_t index = q->index % q->phase_count;
            if (index < 0) {
                *q->x = -0.5f;
                *q->y = -0.5f;
            } else {
                // Starts the sequence at 1, as element 0 would be -0.5 on both axes. Wrapped index
                // 1 uses element 2: 0.25 - 0.5 = -0.25 for x and about 0.667 - 0.5 = 0.167 for y.
                const auto i = static_cast<std::uint32_t>(index) + 1;
                *q->x = RadicalInverse(i, 2) - 0.5f;
                *q->y = RadicalInverse(i, 3) - 0.5f;
            }
            result = UpscalerOk;
        } else if (chain->tag == JitterCountTag) {
            const auto* q = reinterpret_cast<const JitterCountQuery*>(chain);
            if (q->count == nullptr) {
                return UpscalerInvalid;
            }
            // Avoids a division by zero; 8 is also the count for a ratio of 1.
            if (q->render_width == 0) {
                *q->count = 8;
            } else {
                const double ratio =
                    static_cast<double>(q->output_width) / static_cast<double>(q->render_width);
                // The count grows with the upscaled area: 3840 over 1920 gives 8 * 2 * 2 = 32
                // phases. The clamp comes before the integer cast, so a ratio of 6, which would
                // give 288, ends at 256 and a zero output width at 1.
                const double count = std::ceil(8.0 * ratio * ratio);
                *q->count = static_cast<std::int32_t>(std::clamp(count, 1.0, 256.0));
            }
            result = UpscalerOk;
        }
    }
    return result;
}

} // namespace Orvane::Fsr4Lite

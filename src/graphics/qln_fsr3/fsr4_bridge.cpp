// The bridge's FSR 4 calls over the Lite runtime: a handle holding the back end's table, its
// context block and the upscaler, with every failure reported as the stage that failed and the
// codes of the back end and the upscaler.
//
// A rejected dispatch gives up the frame it opened when nothing was recorded: the renderer does
// not count a rejected frame as in flight and reuses its number, so a frame left open would never
// be released and every later dispatch would fail.
#include "graphics/qln_fsr3/fsr4_bridge.h"

#include <cstring>
#include <new>

#include "graphics/qln_fsr3/fsr4_lite_backend.h"
#include "graphics/qln_fsr3/fsr4_lite_upscaler.h"

namespace Orvane::PortableFsr3 {

namespace Lite = Orvane::Fsr4Lite;

// Owns the context block and the upscaler, and holds the back end's table by value. The runtime is
// given the address of `table`, so a handle must stay where it was allocated and cannot be copied
// or moved. DestroyFsr4 takes the parts down in the reverse of the order CreateFsr4 made them.
struct Fsr4Handle {
    Lite::Backend table;
    Lite::Upscaler* upscaler;
    void* block;
    std::uint64_t memory_bytes;
    char entry_names[Fsr4PassCount][128];
};

namespace {

// The alignment is given explicitly because Lite::Context may need more than plain operator new
// provides. Returns null when memory runs out, and a zeroed block otherwise.
void* NewBlock(std::uint64_t size) {
    void* block = ::operator new (size, std::align_val_t{alignof(Lite::Context)}, std::nothrow);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

// Memory from the aligned operator new has to go back through the aligned delete with the same
// alignment; a plain delete would be undefined behaviour.
void FreeBlock(void* block) {
    ::operator delete (block, std::align_val_t{alignof(Lite::Context)});
}

} // namespace

// The stage tells where creation stopped: 1 for memory, 2 for the arguments or the back end, 3 for
// the upscaler. What was made up to that point is released, and `*out` stays null unless all of it
// succeeded.
Fsr4Result CreateFsr4(const Fsr4CreateInfo* info, Fsr4Handle** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (info == nullptr || out == nullptr) {
        return {.stage = 2, .backend_code = Lite::BadArgument, .upscaler_code = 0};
    }
    auto* handle = new (std::nothrow) Fsr4Handle{};
    // When the handle could not be allocated the block is not tried and stays null, so the one
    // test below covers both cases; deleting a null handle does nothing.
    void* block = handle != nullptr ? NewBlock(Lite::ContextSize()) : nullptr;
    if (block == nullptr) {
        delete handle;
        return {.stage = 1, .backend_code = 0, .upscaler_code = 0};
    }
    handle->block = block;
    Lite::CreateDesc desc{};
    desc.device = info->device;
    desc.physical_device = info->physical_device;
    for (std::uint32_t p = 0; p < Fsr4PassCount; ++p) {
        const Fsr4PassEntry& pass = info->passes[p];
        const char* name = nullptr;
        if (pass.entry_name != nullptr) {
            // Copies at most 127 characters into a zeroed array of 128, so the name always ends in
            // a zero: a name of 200 characters is cut to its first 127. The descriptor then points
            // at the handle's copy, which lasts as long as the handle, and the caller's string may
            // go. A null name is passed on as null.
            std::strncpy(handle->entry_names[p], pass.entry_name, 127);
            name = handle->entry_names[p];
        }
        desc.passes[p] = {pass.code, pass.byte_size, name, pass.required_subgroup_size};
    }
    desc.initializer = info->initializer;
    desc.initializer_size = info->initializer_size;
    desc.block = block;
    desc.block_size = Lite::ContextSize();
    const std::int32_t made = Lite::Create(&desc, &handle->table);
    if (made != Lite::Ok) {
        FreeBlock(block);
        delete handle;
        return {.stage = 2, .backend_code = made, .upscaler_code = 0};
    }
    Lite::UpscalerCreateDesc create{};
    create.max_render_width = info->max_render_width;
    create.max_render_height = info->max_render_height;
    create.max_output_width = info->output_width;
    create.max_output_height = info->output_height;
    // CreateUpscaler gets no back end as an argument, so it is set as the current one just for the
    // call. It is cleared before the result is looked at, so a failure does not leave a pointer
    // into a handle about to be deleted.
    Lite::SetCurrentBackend(&handle->table);
    const std::int32_t upscaler = Lite::CreateUpscaler(
        &handle->upscaler, reinterpret_cast<const Lite::ChainLink*>(&create), nullptr);
    Lite::SetCurrentBackend(nullptr);
    if (upscaler != Lite::UpscalerOk) {
        // The context lives in the block, so it is destroyed before the block is freed.
        Lite::Destroy(handle->table.context);
        FreeBlock(block);
        delete handle;
        return {.stage = 3, .backend_code = 0, .upscaler_code = upscaler};
    }
    Lite::MemoryFigures figures{};
    // Read once here and stored; Fsr4MemoryBytes returns this figure and does not ask the back end
    // again.
    handle->table.MemoryUsage(&handle->table, 0, &figures);
    handle->memory_bytes = figures.total;
    *out = handle;
    return {};
}

// Opens a frame, registers the four images and then records the upscaler. The stages follow that
// order: 4 for the arguments or the frame, 5 for an image, 6 for the upscaler.
Fsr4Result DispatchFsr4(Fsr4Handle* handle, const Fsr4DispatchInfo* info) {
    if (handle == nullptr || info == nullptr) {
        return {.stage = 4, .backend_code = Lite::NullPointer, .upscaler_code = 0};
    }
    Lite::Backend* table = &handle->table;
    const std::int32_t begun = Lite::BeginFrame(table, info->frame_number);
    if (begun != Lite::Ok) {
        return {.stage = 4, .backend_code = begun, .upscaler_code = 0};
    }
    // The order matters: index 3 is the output, and the access flags, formats, usages and slots
    // below are all picked by the same index.
    const Fsr4ImageRef* images[4] = {&info->colour, &info->depth, &info->motion, &info->output};
    for (int i = 0; i < 4; ++i) {
        const Fsr4ImageRef& image = *images[i];
        const std::uint32_t access = i < 3 ? VK_ACCESS_SHADER_WRITE_BIT
                                           : VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        // The image's layout is given twice, so the record names the same layout for both sides of
        // the upscaler's work.
        const Lite::ExternalImage record{sizeof(Lite::ExternalImage),
                                         reinterpret_cast<std::uint64_t>(image.image),
                                         reinterpret_cast<std::uint64_t>(image.view),
                                         image.layout,
                                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                         access,
                                         image.layout,
                                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                         VK_ACCESS_SHADER_READ_BIT};
        const std::int32_t registered = Lite::RegisterImage(table, &record);
        if (registered != Lite::Ok) {
            Lite::AbandonFrame(table);
            return {.stage = 5, .backend_code = registered, .upscaler_code = 0};
        }
    }
    Lite::UpscalerDispatchDesc d{};
    d.command_buffer = info->command_buffer;
    const std::uint32_t formats[4] = {4, 28, 18, 4};
    const std::uint32_t usages[4] = {Lite::UsageSampled, Lite::UsageSampled, Lite::UsageSampled,
                                     Lite::UsageStorage};
    // Colour, depth and motion go to slots 0 to 2 and the output to slot 6. The slots between keep
    // the zeros from the descriptor's initialisation.
    const int slots[4] = {0, 1, 2, 6};
    for (int i = 0; i < 4; ++i) {
        Lite::ResourceRef& ref = d.resources[slots[i]];
        // Refers to the image by its view, the same value the record registered above carries.
        ref.handle = reinterpret_cast<std::uint64_t>(images[i]->view);
        ref.kind = Lite::DescImage2;
        ref.format = formats[i];
        ref.extent.image = {images[i]->width, images[i]->height};
        ref.depth = 1;
        ref.mip_count = 1;
        ref.usage = usages[i];
    }
    d.jitter_x = info->jitter_x;
    d.jitter_y = info->jitter_y;
    d.motion_scale_x = info->motion_scale_x;
    d.motion_scale_y = info->motion_scale_y;
    d.render_width = info->render_width;
    d.render_height = info->render_height;
    d.upscale_width = info->output_width;
    d.upscale_height = info->output_height;
    d.pre_exposure = 1.0f;
    // Brings any nonzero value down to exactly 1, so a caller's 5 arrives as 1.
    d.reset = info->reset != 0 ? 1 : 0;
    const std::int32_t dispatched =
        Lite::DispatchUpscaler(&handle->upscaler, reinterpret_cast<const Lite::ChainLink*>(&d));
    if (dispatched != Lite::UpscalerOk) {
        Lite::AbandonFrame(table);
        return {.stage = 6, .backend_code = 0, .upscaler_code = dispatched};
    }
    // On success the frame stays open, and ReleaseFsr4Frame gives it up once its number has
    // completed.
    return {};
}

std::int32_t ReleaseFsr4Frame(Fsr4Handle* handle, std::uint64_t completed_frame) {
    if (handle == nullptr) {
        return Lite::NullPointer;
    }
    return Lite::ReleaseFrame(&handle->table, completed_frame);
}

// Works backwards through CreateFsr4: the upscaler before the back end it was created on, the
// context before the block it lives in, and the handle last because it holds the pointers to all
// of them. A null handle is accepted.
void DestroyFsr4(Fsr4Handle* handle) {
    if (handle == nullptr) {
        return;
    }
    Lite::DestroyUpscaler(&handle->upscaler);
    Lite::Destroy(handle->table.context);
    FreeBlock(handle->block);
    delete handle;
}

bool Fsr4FileNames(std::uint32_t model_index, std::uint32_t output_width,
                   std::uint32_t output_height, Fsr4FileNameRecord* record) {
    Lite::FileSet set{};
    // The null test comes first, so no names are looked up for a missing record. When this returns
    // false the record has not been touched.
    if (record == nullptr || !Lite::FileName(model_index, output_width, output_height, &set)) {
        return false;
    }
    // The sizes are those of the record's arrays, so the runtime's arrays must be at least as
    // large, or the copies would read past their ends.
    std::memcpy(record->size_class, set.size_class, sizeof(record->size_class));
    std::memcpy(record->pass_file_names, set.pass_file_names, sizeof(record->pass_file_names));
    std::memcpy(record->initializer_file_name, set.initializer_file_name,
                sizeof(record->initializer_file_name));
    return true;
}

std::uint64_t Fsr4WorkBufferBytes(std::uint32_t output_width, std::uint32_t output_height) {
    return Lite::WorkBufferBytes(output_width, output_height);
}

std::int32_t CheckFsr4Spirv(Fsr4Module module, std::uint32_t pass_index) {
    return Lite::CheckSpirv({module.code, module.byte_size}, pass_index);
}

// A null handle counts as using no memory.
std::uint64_t Fsr4MemoryBytes(const Fsr4Handle* handle) {
    return handle != nullptr ? handle->memory_bytes : 0;
}

} // namespace Orvane::PortableFsr3

/*
 * Turns one image in guest memory into a PNG per call, and keeps a pair of libpng write structures
 * for each open handle between calls. Create enters the lent memory in a shared handle table;
 * Encode finds it there, checks the request, packs it into an EncodeJob and runs EncodeRows under
 * the handle's mutex; Delete closes the entry. Trouble inside libpng comes back in two ways: a
 * hard error jumps to EncodeRows, while a full output buffer only sets a flag that EncodeRows
 * polls. After EncodeRows the write structures are replaced, whether it succeeded or not.
 */
#include "core/libraries/libpng/pngenc.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <png.h>

#include "common/logging/log.h"
#include "core/libraries/libpng/png_handles.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::PngEnc {

namespace {

// The limit itself is accepted: a width of 1000001 passes, 1000002 is InvalidSize.
constexpr std::uint32_t MaxEncodeWidth = 1000001;
constexpr std::uint16_t ColorSpaceRgba = 19;

// Keeps start <= current <= start + capacity, so current - start is the number of bytes written so
// far. Once set, overflow stays set for the rest of the job.
struct MemoryWriter {
    std::uint8_t* current;
    std::uint8_t* start;
    std::uint64_t capacity;
    bool overflow;
};

// libpng requires that its error callback never returns, hence the jump to the setjmp in
// EncodeRows. The function shares its name with the namespace of error codes; PngEncError::Fatal
// still finds the namespace, because lookup before :: ignores functions.
[[noreturn]] void PngEncError(png_structp png, png_const_charp message) {
    LOG_ERROR(Lib_Png, "PNG error {}", message);
    png_longjmp(png, 1);
}

void PngEncWarning(png_structp, png_const_charp message) {
    LOG_ERROR(Lib_Png, "PNG warning {}", message);
}

void PngWriteFn(png_structp png, png_bytep data, png_size_t length) {
    auto* const writer = static_cast<MemoryWriter*>(png_get_io_ptr(png));
    const std::uint64_t written = static_cast<std::uint64_t>(writer->current - writer->start);
    // Compares with the room left, which cannot go below zero. With capacity 100 and 90 bytes
    // written, a length of 10 fits and 11 does not.
    if (length > writer->capacity - written) {
        LOG_ERROR(Lib_Png, "PNG output buffer too small");
        // libpng carries on as if the bytes had been stored, so this flag is the only sign that
        // the file is incomplete.
        writer->overflow = true;
        return;
    }
    std::memcpy(writer->current, data, length);
    writer->current += length;
}

void PngFlushFn(png_structp) {}

// Leaves either both pointers set or both null, so callers need to test only one of them.
bool CreateWriteStructures(png_structp* png, png_infop* info) {
    *png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngEncError, PngEncWarning);
    if (*png == nullptr) {
        *info = nullptr;
        return false;
    }
    *info = png_create_info_struct(*png);
    if (*info == nullptr) {
        png_destroy_write_struct(png, nullptr);
        *png = nullptr;
        return false;
    }
    return true;
}

void DestroyWriteStructures(png_structp* png, png_infop* info) {
    png_destroy_write_struct(png, info);
}

// Built on first use and never deleted, so no destructor runs for the table at program exit.
Png::PngHandles& EncoderHandles() {
    static auto* handles = new Png::PngHandles({CreateWriteStructures, DestroyWriteStructures});
    return *handles;
}

// Holds borrowed pointers only. The row buffer belongs to scePngEncEncode, so a jump out of libpng
// skips no destructor in EncodeRows.
struct EncodeJob {
    MemoryWriter writer;
    const std::uint8_t* image;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t pitch;
    std::uint16_t pixel_format;
    bool rgba;
    std::uint16_t bit_depth;
    std::uint16_t filter_type;
    std::uint16_t level;
    std::uint8_t* rgb_row; // width × 3 bytes, for RGB output
    OrbisPngEncOutputInfo* output;
};

// The whole encode under one jump target: PngEncError lands here from any depth.
std::int32_t EncodeRows(png_structp png, png_infop info, EncodeJob* job) {
    // Has to precede the libpng calls below, since they may raise an error and need a live jump
    // target. The target is valid only while this function is running.
    if (setjmp(png_jmpbuf(png)) != 0) {
        LOG_ERROR(Lib_Png, "LibPNG aborted encode");
        return PngEncError::Fatal;
    }
    png_set_write_fn(png, &job->writer, PngWriteFn, PngFlushFn);
    png_set_IHDR(png, info, job->width, job->height, job->bit_depth,
                 job->rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->pixel_format == 1) {
        png_set_bgr(png);
    }
    // Levels above zlib's highest are lowered to it: 12 becomes 9.
    png_set_compression_level(png, std::min<int>(job->level, 9));
    // libpng's filter bits are the request's mask moved up four places: 3 (Sub and Up) becomes
    // 0x30. 15 is handled apart because shifting gives 0xF0, which lacks the None filter that
    // PNG_ALL_FILTERS includes.
    int filters =
        job->filter_type == 15 ? PNG_ALL_FILTERS : static_cast<std::uint8_t>(job->filter_type << 4);
    // An empty mask would leave the choice to libpng, which then tries every filter.
    if (filters == 0) {
        filters = PNG_FILTER_NONE;
    }
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < job->height; ++row) {
        if (job->rgba) {
            // RGBA rows are taken as tightly packed, without the pitch. The 64-bit row number
            // keeps the offset from wrapping in large images.
            png_write_row(png, job->image + std::uint64_t{row} * job->width * 4);
        } else {
            const std::uint8_t* const source = job->image + row * job->pitch;
            for (std::uint32_t x = 0; x < job->width; ++x) {
                // Drops the fourth byte of each pixel: for x = 2, source bytes 8 to 10 go to row
                // bytes 6 to 8. Colour order is left alone here, as png_set_bgr makes libpng swap
                // it.
                std::memcpy(job->rgb_row + std::uint64_t{x} * 3, source + std::uint64_t{x} * 4, 3);
            }
            png_write_row(png, job->rgb_row);
        }
        if (job->output != nullptr) {
            job->output->processed_height = row;
        }
        if (job->writer.overflow) {
            LOG_ERROR(Lib_Png, "Ran out of room to write PNG");
            return PngEncError::OutputOverflow;
        }
    }
    png_write_flush(png);
    png_write_end(png, info);
    // libpng holds back compressed data, so the last bytes may reach the writer only in the flush
    // and end calls, after the loop's final check.
    if (job->writer.overflow) {
        LOG_ERROR(Lib_Png, "Ran out of room to write PNG");
        return PngEncError::OutputOverflow;
    }
    return 0;
}

} // namespace

std::int32_t scePngEncQueryMemorySize(const OrbisPngEncCreateParam* param) {
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param))) {
        LOG_ERROR(Lib_Png, "Invalid Address");
        return PngEncError::InvalidAddress;
    }
    if (param->attribute != 0 || param->max_filter_number > 5) {
        LOG_ERROR(Lib_Png, "Invalid Param, attribute = {}, max_filter_number = {}",
                  param->attribute, param->max_filter_number);
        return PngEncError::InvalidParam;
    }
    if (param->max_image_width < 1 || param->max_image_width > MaxEncodeWidth) {
        LOG_ERROR(Lib_Png, "Invalid Size, width = {}", param->max_image_width);
        return PngEncError::InvalidSize;
    }
    return PngEncMemorySize;
}

std::int32_t scePngEncCreate(const OrbisPngEncCreateParam* param, void* memory,
                             std::uint32_t memory_size, void** handle) {
    (void)memory_size;
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) || param->attribute != 0) {
        LOG_ERROR(Lib_Png, "Invalid param");
        return PngEncError::InvalidAddress;
    }
    if (memory == nullptr || !Core::GuestCanWrite(memory, PngEncMemorySize) || handle == nullptr ||
        !Core::GuestCanWrite(handle, sizeof(*handle))) {
        LOG_ERROR(Lib_Png, "Invalid memory address");
        return PngEncError::InvalidAddress;
    }
    if (param->max_image_width < 1 || param->max_image_width > MaxEncodeWidth) {
        LOG_ERROR(Lib_Png, "Invalid Size, width = {}", param->max_image_width);
        return PngEncError::InvalidSize;
    }
    // The handle is the lent memory's own address, and it is handed out only once Open has
    // succeeded.
    if (!EncoderHandles().Open(memory)) {
        return PngEncError::Fatal;
    }
    *handle = memory;
    return 0;
}

std::int32_t scePngEncEncode(void* handle, const OrbisPngEncEncodeParam* param,
                             OrbisPngEncOutputInfo* output) {
    // The shared_ptr keeps the PngHandle object alive until this call returns.
    const std::shared_ptr<Png::PngHandle> encoder = EncoderHandles().Find(handle);
    if (encoder == nullptr) {
        LOG_ERROR(Lib_Png, "Invalid handle");
        return PngEncError::InvalidHandle;
    }
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) ||
        (output != nullptr && !Core::GuestCanWrite(output, sizeof(*output)))) {
        LOG_ERROR(Lib_Png, "Invalid param");
        return PngEncError::InvalidParam;
    }
    // Works on a copy, so the values checked are the values used even if the game changes its
    // structure meanwhile.
    const OrbisPngEncEncodeParam p = *param;
    if (p.image_address == nullptr || p.png_address == nullptr) {
        LOG_ERROR(Lib_Png, "Invalid input or output address");
        return PngEncError::InvalidAddress;
    }
    if (p.png_memory_size == 0 || p.image_size == 0 || p.image_height == 0 || p.image_width == 0) {
        LOG_ERROR(Lib_Png, "Invalid Size");
        return PngEncError::InvalidSize;
    }
    // The rows handed to libpng hold 8 bits per sample.
    if (p.bit_depth == 16) {
        LOG_ERROR(Lib_Png, "Invalid param, bit depth {} is not written", p.bit_depth);
        return PngEncError::InvalidParam;
    }
    const bool rgba = p.color_space == ColorSpaceRgba;
    const std::uint64_t row_bytes = std::uint64_t{p.image_width} * 4;
    const std::uint64_t pitch = rgba ? row_bytes : p.image_pitch;
    // The last row needs only its pixels, not a full pitch: for RGB output, width 100, height 10
    // and pitch 512 give 9 × 512 + 400 = 5008 bytes.
    const std::uint64_t extent = (std::uint64_t{p.image_height} - 1) * pitch + row_bytes;
    if (!Core::GuestCanRead(p.image_address, extent) ||
        !Core::GuestCanWrite(p.png_address, p.png_memory_size)) {
        LOG_ERROR(Lib_Png, "Invalid input or output address");
        return PngEncError::InvalidAddress;
    }
    std::vector<std::uint8_t> rgb_row;
    if (!rgba) {
        rgb_row.assign(std::uint64_t{p.image_width} * 3, 0);
    }
    EncodeJob job{};
    auto* const out = static_cast<std::uint8_t*>(p.png_address);
    job.writer = {out, out, p.png_memory_size, false};
    job.image = static_cast<const std::uint8_t*>(p.image_address);
    job.width = p.image_width;
    job.height = p.image_height;
    job.pitch = pitch;
    job.pixel_format = p.pixel_format;
    job.rgba = rgba;
    job.bit_depth = p.bit_depth;
    job.filter_type = p.filter_type;
    job.level = p.compression_level;
    job.rgb_row = rgb_row.data();
    job.output = output;

    // Held until the structures have been replaced, so encodes on one handle run one after
    // another.
    std::scoped_lock lock{encoder->mutex};
    if (encoder->png == nullptr) {
        return PngEncError::Fatal;
    }
    const std::int32_t result = EncodeRows(encoder->png, encoder->info, &job);
    // A write structure that went through one file (or failed in it) writes no second one.
    png_destroy_write_struct(&encoder->png, &encoder->info);
    // If this fails both pointers are null, and the next encode on the handle stops at the null
    // check above with Fatal.
    CreateWriteStructures(&encoder->png, &encoder->info);
    Png::StorePointers(handle, *encoder);
    if (result != 0) {
        return result;
    }
    const auto size = static_cast<std::int32_t>(job.writer.current - job.writer.start);
    if (output != nullptr) {
        output->data_size = static_cast<std::uint32_t>(size);
        // Replaces the row index left by the loop, height - 1, with the full row count.
        output->processed_height = p.image_height;
    }
    return size;
}

std::int32_t scePngEncDelete(void* handle) {
    EncoderHandles().Close(handle);
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libScePngEnc"};
    add("7aGTPfrqT9s", scePngEncCreate);
    add("RUrWdwTWZy8", scePngEncDelete);
    add("xgDjJKpcyHo", scePngEncEncode);
    add("9030RnBDoh4", scePngEncQueryMemorySize);
}

} // namespace Libraries::PngEnc

/*
 * Decodes PNG images from the game's memory into 8-bit four-channel pixels, and reads image
 * headers on their own. A decoder is created over memory the game lends, and that address serves
 * as the handle for decoding and deleting. Each decode locks its handle, runs libpng over a
 * bounded memory reader and then replaces the used structures with new ones. Header parsing needs
 * no handle and works on structures of its own. Errors inside libpng jump back to the function
 * that started the reading, which turns them into a return value.
 */
#include "core/libraries/libpng/pngdec.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <png.h>

#include "common/logging/log.h"
#include "core/libraries/libpng/png_handles.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::PngDec {

namespace {

constexpr std::uint32_t MaxDecodeWidth = 1000001;

// offset stays at or below size; ReadFromMemory relies on this when it subtracts the two.
struct MemoryReader {
    const std::uint8_t* data;
    std::uint32_t size;
    std::uint32_t offset;
};

// Lands at the setjmp in ReadHeader or DecodeRows. The jump runs no destructors, so code between
// there and libpng must not hold objects that need one.
[[noreturn]] void PngDecError(png_structp png, png_const_charp message) {
    LOG_ERROR(Lib_Png, "PNG error {}", message);
    // libpng ends the process when the error callback returns.
    png_longjmp(png, 1);
}

void PngDecWarning(png_structp, png_const_charp message) {
    LOG_ERROR(Lib_Png, "PNG warning {}", message);
}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* const reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding length to offset, so a huge length cannot wrap
    // around. png_error does not return, so the copy below is not reached.
    if (length > reader->size - reader->offset) {
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += static_cast<std::uint32_t>(length);
}

bool CreateReadStructures(png_structp* png, png_infop* info) {
    *png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngDecError, PngDecWarning);
    if (*png == nullptr) {
        *info = nullptr;
        return false;
    }
    *info = png_create_info_struct(*png);
    // The first structure is freed again, so that the caller gets both pointers or two nulls.
    if (*info == nullptr) {
        png_destroy_read_struct(png, nullptr, nullptr);
        *png = nullptr;
        return false;
    }
    return true;
}

void DestroyReadStructures(png_structp* png, png_infop* info) {
    png_destroy_read_struct(png, info, nullptr);
}

Png::PngHandles& DecoderHandles() {
    static auto* handles = new Png::PngHandles({CreateReadStructures, DestroyReadStructures});
    return *handles;
}

// The values differ from libpng's own constants, where RGB is 2, so a cast would not do. An
// unknown type gives 0.
std::uint16_t MapPngColor(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_PALETTE:
        return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 18;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 19;
    default:
        return 0;
    }
}

// Needs png_read_info to have run. DecodeRows calls it before setting any transformation, so it
// reports the file's format and not that of the decoded pixels. An interlaced image with a tRNS
// chunk gets the flags 1 and 2, together 3.
void FillInfo(png_structp png, png_infop info, OrbisPngDecImageInfo* out) {
    out->image_width = png_get_image_width(png, info);
    out->image_height = png_get_image_height(png, info);
    out->color_space = MapPngColor(png_get_color_type(png, info));
    out->bit_depth = png_get_bit_depth(png, info);
    out->image_flag = 0;
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7) {
        out->image_flag |= 1;
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        out->image_flag |= 2;
    }
}

// Reads the header chunks; false when libpng failed on them.
bool ReadHeader(png_structp png, png_infop info, MemoryReader* reader, OrbisPngDecImageInfo* out) {
    // Must stand before the first libpng call that can fail, as png_longjmp needs a target whose
    // function is still running.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_read_fn(png, reader, ReadFromMemory);
    png_read_info(png, info);
    if (out != nullptr) {
        FillInfo(png, info, out);
    }
    return true;
}

// Lives in the caller's frame, so that the width and height set by DecodeRows after its setjmp are
// not locals that a jump could leave undefined.
struct DecodeJob {
    MemoryReader reader;
    std::uint8_t* image;
    std::uint32_t image_size;
    std::uint16_t pixel_format;
    std::uint16_t alpha;
    std::uint32_t pitch;
    OrbisPngDecImageInfo* info;
    std::uint32_t width;
    std::uint32_t height;
};

// The whole decode under one jump target: PngDecError lands here from any depth.
std::int32_t DecodeRows(png_structp png, png_infop info, DecodeJob* job) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return PngDecError::InvalidData;
    }
    png_set_read_fn(png, &job->reader, ReadFromMemory);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    if (job->info != nullptr) {
        FillInfo(png, info, job->info);
    }

    // From here on, the transformations bring each kind of file to 8-bit RGBA or BGRA. A 1-bit
    // gray image without tRNS, for example, is expanded to 8 bits, then to three channels, and
    // gets its fourth from the alpha step.
    if (bit_depth == 16) {
        png_set_strip_16(png);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
        png_set_tRNS_to_alpha(png);
    }
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    if (job->pixel_format == 1) {
        png_set_bgr(png);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE || color_type == PNG_COLOR_TYPE_GRAY ||
        color_type == PNG_COLOR_TYPE_RGB) {
        // color_type is still the file's type, so images with tRNS come here too. libpng adds the
        // given alpha only to rows that have none, so theirs is kept.
        png_set_add_alpha(png, job->alpha, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    // Must follow all the png_set calls: from here on the getters describe the transformed rows,
    // which the check below depends on.
    png_read_update_info(png, info);
    const std::uint64_t channels = png_get_channels(png, info);
    if (channels != 4 || png_get_bit_depth(png, info) != 8) {
        png_error(png, "the transformations did not give four 8-bit channels");
    }

    const std::uint64_t row_bytes = channels * job->width;
    // The pitch is in bytes, and 0 means tightly packed rows. The last row needs only its pixels:
    // 100 by 50 with a pitch of 512 needs 49 * 512 + 400 = 25488 bytes.
    const std::uint64_t stride = job->pitch != 0 ? job->pitch : row_bytes;
    // Every row lands inside the buffer the game named, or none is written.
    const std::uint64_t needed =
        job->height == 0 ? 0 : (std::uint64_t{job->height} - 1) * stride + row_bytes;
    if (needed > job->image_size || !Core::GuestCanWrite(job->image, needed)) {
        LOG_ERROR(Lib_Png, "Image buffer too small: {} bytes for {} needed", job->image_size,
                  needed);
        return PngDecError::InvalidSize;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t row = 0; row < job->height; ++row) {
            // An interlaced image takes several passes over the same rows, each adding pixels to
            // those already there, so the buffer must stay untouched between passes.
            png_read_row(png, job->image + row * stride, nullptr);
        }
    }
    return 0;
}

} // namespace

std::int32_t scePngDecQueryMemorySize(const OrbisPngDecCreateParam* param) {
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param))) {
        LOG_ERROR(Lib_Png, "Invalid param!");
        return PngDecError::InvalidParam;
    }
    if (param->attribute > 1) {
        LOG_ERROR(Lib_Png, "Invalid attribute! attribute = {}", param->attribute);
        return PngDecError::InvalidAddress;
    }
    if (param->max_image_width < 1 || param->max_image_width > MaxDecodeWidth) {
        LOG_ERROR(Lib_Png, "Invalid size! width = {}", param->max_image_width);
        return PngDecError::InvalidSize;
    }
    // The same for any accepted width, as the structures themselves are made by libpng and not
    // placed in the game's memory.
    return PngDecMemorySize;
}

std::int32_t scePngDecCreate(const OrbisPngDecCreateParam* param, void* memory,
                             std::uint32_t memory_size, void** handle) {
    (void)memory_size;
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) || param->attribute > 1) {
        LOG_ERROR(Lib_Png, "Invalid param!");
        return PngDecError::InvalidParam;
    }
    if (memory == nullptr || !Core::GuestCanWrite(memory, PngDecMemorySize) || handle == nullptr ||
        !Core::GuestCanWrite(handle, sizeof(*handle))) {
        LOG_ERROR(Lib_Png, "Invalid memory address!");
        return PngDecError::InvalidAddress;
    }
    if (param->max_image_width < 1 || param->max_image_width > MaxDecodeWidth) {
        LOG_ERROR(Lib_Png, "Invalid size! width = {}", param->max_image_width);
        return PngDecError::InvalidSize;
    }
    // On failure the game's handle variable is left unwritten.
    if (!DecoderHandles().Open(memory)) {
        return PngDecError::Fatal;
    }
    *handle = memory;
    return 0;
}

std::int32_t scePngDecDecode(void* handle, const OrbisPngDecDecodeParam* param,
                             OrbisPngDecImageInfo* info) {
    const std::shared_ptr<Png::PngHandle> decoder = DecoderHandles().Find(handle);
    if (decoder == nullptr) {
        LOG_ERROR(Lib_Png, "invalid handle!");
        return PngDecError::InvalidHandle;
    }
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) ||
        (info != nullptr && !Core::GuestCanWrite(info, sizeof(*info)))) {
        LOG_ERROR(Lib_Png, "Invalid param!");
        return PngDecError::InvalidParam;
    }
    if (param->png_address == nullptr || param->image_address == nullptr ||
        !Core::GuestCanRead(param->png_address, param->png_size)) {
        LOG_ERROR(Lib_Png, "invalid image address!");
        return PngDecError::InvalidAddress;
    }
    DecodeJob job{};
    job.reader = {static_cast<const std::uint8_t*>(param->png_address), param->png_size, 0};
    job.image = static_cast<std::uint8_t*>(param->image_address);
    job.image_size = param->image_size;
    job.pixel_format = param->pixel_format;
    job.alpha = param->alpha_value;
    job.pitch = param->image_pitch;
    job.info = info;

    std::scoped_lock lock{decoder->mutex};
    // Null when another thread deleted the decoder between Find and the lock, or when the
    // structures could not be made again after the last decode.
    if (decoder->png == nullptr) {
        return PngDecError::Fatal;
    }
    const std::int32_t result = DecodeRows(decoder->png, decoder->info, &job);
    // A read structure that went through one image (or failed in it) reads no second one: the
    // next decode gets fresh structures.
    png_destroy_read_struct(&decoder->png, &decoder->info, nullptr);
    // A failure here leaves both pointers null and does not change this decode's result; the next
    // one on the handle returns Fatal.
    CreateReadStructures(&decoder->png, &decoder->info);
    Png::StorePointers(handle, *decoder);
    if (result != 0) {
        return result;
    }
    // Packs the size into one value: 1920 by 1080 gives 1920 * 65536 + 1080 = 125830200. The limit
    // on the width keeps the sign bit clear, and the height must fit the low 16 bits. Larger
    // images give 0.
    if (job.width < 0x8000 && job.height < 0x8000) {
        return static_cast<std::int32_t>((job.width << 16) | job.height);
    }
    return 0;
}

std::int32_t scePngDecDecodeWithInputControl() {
    LOG_ERROR(Lib_Png, "(STUBBED)called");
    return 0;
}

std::int32_t scePngDecDelete(void* handle) {
    // An address with nothing registered is passed over and gives 0 as well.
    DecoderHandles().Close(handle);
    return 0;
}

std::int32_t scePngDecParseHeader(const OrbisPngDecParseParam* param, OrbisPngDecImageInfo* info) {
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(*param)) || info == nullptr ||
        !Core::GuestCanWrite(info, sizeof(*info))) {
        LOG_ERROR(Lib_Png, "Invalid param!");
        return PngDecError::InvalidParam;
    }
    const auto* const data = static_cast<const std::uint8_t*>(param->png_address);
    // The order matters: the size and the readable range are checked before png_sig_cmp looks at
    // the first eight bytes.
    if (data == nullptr || param->png_size < 8 || !Core::GuestCanRead(data, param->png_size) ||
        png_sig_cmp(data, 0, 8) != 0) {
        LOG_ERROR(Lib_Png, "Memory doesn't contain a valid png file");
        return PngDecError::InvalidData;
    }
    png_structp png = nullptr;
    png_infop png_info = nullptr;
    if (!CreateReadStructures(&png, &png_info)) {
        return PngDecError::Fatal;
    }
    MemoryReader reader{data, param->png_size, 0};
    OrbisPngDecImageInfo parsed{};
    const bool read = ReadHeader(png, png_info, &reader, &parsed);
    // Freed before the result is looked at, so both outcomes release the structures. The game's
    // info is written only after a successful read.
    png_destroy_read_struct(&png, &png_info, nullptr);
    if (!read) {
        return PngDecError::InvalidData;
    }
    *info = parsed;
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libScePngDec"};
    add("m0uW+8pFyaw", scePngDecCreate);
    add("WC216DD3El4", scePngDecDecode);
    add("cJ--1xAbj-I", scePngDecDecodeWithInputControl);
    add("QbD+eENEwo8", scePngDecDelete);
    add("U6h4e5JRPaQ", scePngDecParseHeader);
    add("-6srIGbLTIU", scePngDecQueryMemorySize);
    // The same id and function once more, under a second library name.
    add("cJ--1xAbj-I", "libScePngDec_jvm", scePngDecDecodeWithInputControl);
}

} // namespace Libraries::PngDec

/*
 * Turns the game's calls into argument checks, driver calls and copies of port state. Calls that
 * work on a port look it up first, either through OpenPort, which also demands that it is open, or
 * straight from the driver's GetPort, and answer an error code when there is none. Buffer changes
 * and flips then go to the driver, while status queries copy the port's fields, the flip and blank
 * ones under the mutex that the port keeps for them. Adding and deleting events touches two
 * records, the kernel queue and the driver's list of queues. RegisterLib has to run first, because
 * many calls use GetDriver() without testing it for null.
 */
#include "core/libraries/videoout/video_out.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/libs.h"
#include "core/libraries/videoout/driver.h"

namespace Libraries::VideoOut {

namespace {

constexpr const char* LibraryName = "libSceVideoOut";

// Keeps the low 32 bits of the game's 64-bit queue value and reads them as signed: 0x100000005
// gives 5 and 0xFFFFFFFF gives -1. The kernel lookup and the driver's queue lists both use this
// form, so a queue added here is found again on deletion.
std::int32_t QueueHandle(OrbisKernelEqueue queue) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(queue));
}

// The main port when the handle names it and it is open.
VideoOutPort* OpenPort(std::int32_t handle) {
    VideoOutDriver* const driver = GetDriver();
    // The order matters: the null test has to come before IsOpen is called on the driver. Since
    // null is also the answer when there is no driver, callers that got a port may call
    // GetDriver() again without a test.
    if (driver == nullptr || handle != 1 || !driver->IsOpen()) {
        return nullptr;
    }
    return driver->GetPort(handle);
}

// What adding and deleting a port's event work on, found alike.
struct EventTarget {
    VideoOutDriver* driver = nullptr;
    VideoOutPort* port = nullptr;
    // Shared ownership keeps the queue object alive while an add or delete works on it, even if
    // the game deletes the queue meanwhile. The two pointers above own nothing.
    std::shared_ptr<Kernel::EqueueInternal> equeue;
};

// Returns 0 only when all three fields are set. On an error the target may be half filled, for
// example with driver and port but no queue, so callers have to test the result before using it.
// The handle is judged before the queue: when both are bad, the handle error is reported.
std::int32_t FindEventTarget(OrbisKernelEqueue queue, std::int32_t handle, EventTarget& target) {
    target.driver = GetDriver();
    target.port = target.driver != nullptr ? target.driver->GetPort(handle) : nullptr;
    if (target.port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    target.equeue = Kernel::GetEqueue(QueueHandle(queue));
    if (target.equeue == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    }
    return 0;
}

// Shared by the flip and the vertical-blank call, with flip choosing the ident and the driver's
// list.
std::int32_t AddEvent(OrbisKernelEqueue queue, std::int32_t handle, void* udata, bool flip) {
    LOG_INFO(Lib_VideoOut, "handle = {}", handle);
    EventTarget target;
    if (const std::int32_t refused = FindEventTarget(queue, handle, target); refused != 0) {
        return refused;
    }
    Kernel::EqueueEvent event;
    // Ident and filter together name the event within its queue. DeleteEvent passes the same pair,
    // so a change to either has to be made in both places.
    event.event.ident = flip ? Kernel::VideoOutFlipIdent : Kernel::VideoOutVblankIdent;
    event.event.filter = VideoOutFilter;
    event.event.flags = Kernel::EventAdd;
    event.event.udata = reinterpret_cast<std::uint64_t>(udata);
    event.owner_data = target.port;
    // The event enters the kernel queue before the driver learns of the queue. The other way
    // round, the present thread could fire a newly listed queue that does not hold the event yet.
    target.equeue->AddEvent(event);
    target.driver->AddEventQueue(target.port, flip, QueueHandle(queue));
    return 0;
}

// Undoes both records that AddEvent made: the event in the kernel queue and the queue's entry in
// the driver's list. Leaving out the second would keep the present thread firing a queue that no
// longer holds the event.
std::int32_t DeleteEvent(OrbisKernelEqueue queue, std::int32_t handle, bool flip) {
    EventTarget target;
    if (const std::int32_t refused = FindEventTarget(queue, handle, target); refused != 0) {
        return refused;
    }
    target.equeue->RemoveEvent(flip ? Kernel::VideoOutFlipIdent : Kernel::VideoOutVblankIdent,
                               VideoOutFilter);
    target.driver->RemoveEventQueue(target.port, flip, QueueHandle(queue));
    return 0;
}

} // namespace

// Used in this file only to make the log readable. An unlisted format yields "Unknown" and is not
// refused, and the attribute still receives the raw number. The views point at string literals, so
// they stay valid for the whole run.
std::string_view GetPixelFormatString(std::uint32_t format) {
    switch (format) {
    case 0x80000000:
        return "A8R8G8B8Srgb";
    case 0x80002200:
        return "A8B8G8R8Srgb";
    case 0x88000000:
        return "A2R10G10B10Srgb";
    case 0x88060000:
        return "A2R10G10B10";
    case 0x88740000:
        return "A2R10G10B10Bt2020Pq";
    case 0xC1060000:
        return "A16R16G16B16Float";
    default:
        return "Unknown";
    }
}

// Only bus type 0 with index 0 is accepted. The first and last arguments are unnamed and have no
// effect.
std::int32_t sceVideoOutOpen(std::int32_t, std::int32_t bus_type, std::int32_t index,
                             const void*) {
    LOG_INFO(Lib_VideoOut, "called");
    if (bus_type != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid busType = {}", bus_type);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    // A negative value is the driver's refusal and goes back to the game unchanged after being
    // logged, so the game sees either a handle or an error code in the same return value.
    const std::int32_t handle = GetDriver()->Open();
    if (handle < 0) {
        LOG_ERROR(Lib_VideoOut, "All available handles are open");
    }
    return handle;
}

std::int32_t sceVideoOutClose(std::int32_t) {
    GetDriver()->Close();
    return 0;
}

std::int32_t sceVideoOutRegisterBuffers(std::int32_t handle, std::int32_t start_index,
                                        const void* const* addresses, std::int32_t count,
                                        const OrbisVideoOutBufferAttribute* attribute) {
    // The pointers are judged before the handle, so a null attribute with a bad handle reports the
    // address error. sceVideoOutSubmitChangeBufferAttribute tests in the opposite order.
    if (addresses == nullptr || attribute == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Addresses are null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* const port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The start index, the count and the state of the slots are left to the driver, whose result
    // goes back as it is.
    return GetDriver()->RegisterBuffers(port, start_index, addresses, count, attribute);
}

std::int32_t sceVideoOutUnregisterBuffers(std::int32_t handle, std::int32_t group) {
    VideoOutPort* const port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return GetDriver()->UnregisterBuffers(port, group);
}

// Fills only the caller's structure: no handle, port or driver is involved, and nothing takes
// effect until the attribute is passed to a register or change call.
void sceVideoOutSetBufferAttribute(OrbisVideoOutBufferAttribute* attribute,
                                   std::uint32_t pixel_format, std::uint32_t tiling_mode,
                                   std::uint32_t aspect_ratio, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t pitch_in_pixel) {
    LOG_INFO(Lib_VideoOut,
             "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
             "pitchInPixel = {}",
             GetPixelFormatString(pixel_format), tiling_mode, aspect_ratio, width, height,
             pitch_in_pixel);
    // The values are logged even when the pointer is null. Otherwise the whole structure is
    // assigned at once, with the last three fields zeroed so that nothing stale from the game's
    // memory remains. The values are positional and have to follow the field order of the
    // structure.
    if (attribute == nullptr) {
        return;
    }
    *attribute = {pixel_format, tiling_mode, aspect_ratio, width, height, pitch_in_pixel, 0, 0,
                  0};
}

std::int32_t sceVideoOutSubmitChangeBufferAttribute(std::int32_t handle, std::int32_t group,
                                                    const OrbisVideoOutBufferAttribute* attribute) {
    VideoOutPort* const port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (attribute == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return GetDriver()->ChangeBufferAttribute(port, group, attribute);
}

std::int32_t sceVideoOutSubmitFlip(std::int32_t handle, std::int32_t index, std::int32_t flip_mode,
                                   std::int64_t flip_arg) {
    VideoOutDriver* const driver = GetDriver();
    VideoOutPort* const port = driver->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Any mode other than 1 is only logged. The flip still goes ahead, and the mode is not passed
    // to the driver.
    if (flip_mode != 1) {
        LOG_WARNING(Lib_VideoOut, "flipmode = {}", flip_mode);
    }
    if (index < -1 || index >= MaxDisplayBuffers) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    // Index -1 is a valid flip that names no buffer. IsRegistered answers false for it, so without
    // this test such a flip would be refused as unregistered.
    if (index != -1) {
        bool registered = false;
        {
            // The lock covers just the slot lookup and is released at the end of the block, before
            // the logging and the driver's SubmitFlip.
            std::scoped_lock lock{port->port_mutex};
            registered = port->IsRegistered(index);
        }
        if (!registered) {
            LOG_ERROR(Lib_VideoOut, "Slot in bufferIndex = {} is not registered", index);
            return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
        }
    }
    LOG_DEBUG(Lib_VideoOut, "bufferIndex = {}, flipMode = {}, flipArg = {}", index, flip_mode,
              flip_arg);
    // The last argument marks an eop flip; the game's own flips pass false, those of
    // sceVideoOutSubmitEopFlip pass true. False as a result means that the queue had no room and
    // the flip was not accepted.
    if (!driver->SubmitFlip(port, index, flip_arg, false)) {
        LOG_ERROR(Lib_VideoOut, "Flip queue is full");
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    return 0;
}

// The third argument, the flip mode, is unnamed and ignored. The index range is the same as in
// sceVideoOutSubmitFlip: -1 and 0 up to MaxDisplayBuffers - 1.
std::int32_t sceVideoOutSubmitEopFlip(std::int32_t handle, std::int32_t index, std::int32_t,
                                      std::int64_t flip_arg) {
    VideoOutDriver* const driver = GetDriver();
    VideoOutPort* const port = driver->GetPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (index < -1 || index >= MaxDisplayBuffers) {
        LOG_ERROR(Lib_VideoOut, "Invalid bufferIndex = {}", index);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    return driver->SubmitFlip(port, index, flip_arg, true) ? 0
                                                          : ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
}

std::int32_t sceVideoOutGetFlipStatus(std::int32_t handle, OrbisVideoOutFlipStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Flip status is null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* const port = GetDriver()->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The whole structure is copied under the port mutex, so the game does not get a mix of fields
    // from before and after a flip.
    std::scoped_lock lock{port->port_mutex};
    *status = port->flip_status;
    return 0;
}

std::int32_t sceVideoOutIsFlipPending(std::int32_t handle) {
    VideoOutPort* const port = GetDriver()->GetPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    std::scoped_lock lock{port->port_mutex};
    // Returns the number of pending flips, not just 0 or 1: with three flips waiting the result is
    // 3.
    return port->flip_status.flip_pending_num;
}

std::int32_t sceVideoOutSetFlipRate(std::int32_t handle, std::int32_t rate) {
    VideoOutDriver* const driver = GetDriver();
    if (driver->GetPort(handle) == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The rate divides the blank count: a negative one would make that divisor zero or less.
    if (rate < 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid rate = {}", rate);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    // The rate is guarded by the driver's own private mutex, so it is set through the driver and
    // not written to the port here. Zero passes the check above.
    driver->SetFlipRate(rate);
    return 0;
}

std::int32_t sceVideoOutGetVblankStatus(std::int32_t handle, OrbisVideoOutVblankStatus* status) {
    if (status == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* const port = GetDriver()->GetPort(handle);
    if (port == nullptr) {
        LOG_ERROR(Lib_VideoOut, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The blank counters have their own mutex, separate from the port mutex that guards the flip
    // status. sceVideoOutWaitVblank reads them under the same one.
    std::scoped_lock lock{port->vblank_mutex};
    *status = port->vblank_status;
    return 0;
}

std::int32_t sceVideoOutGetResolutionStatus(std::int32_t handle,
                                            OrbisVideoOutResolutionStatus* status) {
    LOG_INFO(Lib_VideoOut, "called");
    if (status == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // Unlike the flip and blank status calls, this one goes through OpenPort and so also refuses a
    // port that is not open.
    VideoOutPort* const port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    *status = port->resolution;
    return 0;
}

std::int32_t sceVideoOutWaitVblank(std::int32_t handle) {
    VideoOutPort* const port = GetDriver()->GetPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    std::unique_lock lock{port->vblank_mutex};
    // The count is read under the lock that the wait releases while sleeping, so a blank cannot
    // slip in unnoticed between the two. A caller that reads 41 sleeps until the count differs,
    // normally at 42, however recently blank 41 happened. The predicate also sends spurious
    // wakeups back to sleep.
    const std::uint64_t count = port->vblank_status.count;
    port->vblank_cv.wait(lock, [&] { return port->vblank_status.count != count; });
    return 0;
}

std::int32_t sceVideoOutGetBufferLabelAddress(std::int32_t handle, std::uint64_t* address) {
    if (address == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // The address given out is that of the label array inside the port, not of a copy, so the game
    // sees later changes to the labels. Success returns the number of labels, not 0.
    VideoOutPort* const port = GetDriver()->GetPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    *address = reinterpret_cast<std::uint64_t>(port->buffer_labels.data());
    return MaxDisplayBuffers;
}

std::int32_t sceVideoOutAddFlipEvent(OrbisKernelEqueue queue, std::int32_t handle, void* udata) {
    return AddEvent(queue, handle, udata, true);
}

std::int32_t sceVideoOutAddVblankEvent(OrbisKernelEqueue queue, std::int32_t handle,
                                       void* udata) {
    return AddEvent(queue, handle, udata, false);
}

std::int32_t sceVideoOutDeleteFlipEvent(OrbisKernelEqueue queue, std::int32_t handle) {
    return DeleteEvent(queue, handle, true);
}

std::int32_t sceVideoOutDeleteVblankEvent(OrbisKernelEqueue queue, std::int32_t handle) {
    return DeleteEvent(queue, handle, false);
}

// Translates the event's ident into the id the game expects. Only the low 16 bits count, so
// 0x10006 is treated as 6 and gives 0. Idents 7 and 99 both give 1, so the mapping cannot be
// reversed. Events of another filter are refused before the ident is looked at.
std::int32_t sceVideoOutGetEventId(const OrbisKernelEvent* event) {
    if (event == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (event->filter != VideoOutFilter) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    switch (event->ident & 0xFFFF) {
    case 6:
        return 0;
    case 7:
        return 1;
    case 89:
        return 2;
    case 81:
        return 8;
    case 88:
        return 12;
    case 99:
        return 1;
    default:
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
}

std::int32_t sceVideoOutGetEventData(const OrbisKernelEvent* event, std::int64_t* data) {
    if (event == nullptr || data == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // The payload sits above the low 16 bits: data of 0x51234 yields 5. Shifting as unsigned fills
    // the top with zeros, so the result is never negative.
    if (event->filter != VideoOutFilter) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    *data = static_cast<std::int64_t>(static_cast<std::uint64_t>(event->data) >> 16);
    return 0;
}

std::int32_t sceVideoOutGetEventCount(const OrbisKernelEvent* event) {
    if (event == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (event->filter != VideoOutFilter) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    return 0;
}

std::int32_t sceVideoOutGetDeviceCapabilityInfo(std::int32_t, void* info) {
    // A null pointer is tolerated and still reported as success. Otherwise exactly eight bytes are
    // cleared, so the game's structure has to be at least that large.
    if (info != nullptr) {
        std::memset(info, 0, 8);
    }
    return 0;
}

std::int32_t sceVideoOutColorSettingsSetGamma(void* settings, float gamma) {
    // Written as a negated range test so that NaN is refused too: its comparisons are all false,
    // whereas testing for below 0.1 or above 2.0 would let it through. The gamma is judged before
    // the pointer.
    if (!(gamma >= 0.1f && gamma <= 2.0f)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (settings == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // The gamma goes into the first four bytes of the settings. Copying bytes avoids assuming any
    // type or alignment for the game's pointer.
    std::memcpy(settings, &gamma, sizeof(gamma));
    return 0;
}

// Only checks its arguments: the settings are neither read nor kept. The handle is compared
// directly, so this works without the driver or an open port.
std::int32_t sceVideoOutAdjustColor(std::int32_t handle, const void* settings) {
    if (settings == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (handle != 1) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return 0;
}

void sceVideoOutModeSetAny(void* mode, std::uint32_t size) {
    // A size below four could not hold the size field written below, so the call then leaves the
    // memory untouched.
    if (mode == nullptr || size < sizeof(std::uint32_t)) {
        return;
    }
    // The fill comes first because the size then overwrites its first four bytes; swapped, the
    // size would be lost. For a size of 16, bytes 0 to 3 hold 16 and bytes 4 to 15 hold 0xFF.
    std::memset(mode, 0xFF, size);
    std::memcpy(mode, &size, sizeof(size));
}

std::int32_t sceVideoOutConfigureOutputMode(std::int32_t handle, std::uint32_t reserved,
                                            const void* mode) {
    if (handle != 1) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (reserved != 0 || mode == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    // Byte 6 lies behind the four size bytes, so a mode filled by sceVideoOutModeSetAny with a
    // size of at least 7 has 0xFF here and is accepted. Besides that only 12 passes, and no other
    // byte is examined.
    const std::uint8_t byte = static_cast<const std::uint8_t*>(mode)[6];
    return byte == 0xFF || byte == 12 ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
}

std::int32_t sceVideoOutSetWindowModeMargins(std::int32_t, std::int32_t top,
                                             std::int32_t bottom) {
    LOG_ERROR(Lib_VideoOut, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    // The driver is installed before any export is added, so a game call that arrives through the
    // table already finds it.
    SetDriver(std::make_unique<VideoOutDriver>(
        settings->gpu.internal_screen_width.Get(settings->config_mode),
        settings->gpu.internal_screen_height.Get(settings->config_mode), Orvane::GetFlipPool()));

    // The blank status, the resolution status and the adding of a blank event are each exported
    // under two names that lead to the same function.
    const LibExports add{sym, LibraryName};
    add("Up36PTk687E", sceVideoOutOpen);
    add("uquVH4-Du78", sceVideoOutClose);
    add("w3BY+tAEiQY", sceVideoOutRegisterBuffers);
    add("N5KDtkIjjJ4", sceVideoOutUnregisterBuffers);
    add("i6-sR91Wt-4", sceVideoOutSetBufferAttribute);
    add("IOdgHlCGU-k", sceVideoOutSubmitChangeBufferAttribute);
    add("U46NwOiJpys", sceVideoOutSubmitFlip);
    add("SbU3dwp80lQ", sceVideoOutGetFlipStatus);
    add("zgXifHT9ErY", sceVideoOutIsFlipPending);
    add("CBiu4mCE1DA", sceVideoOutSetFlipRate);
    add("1FZBKy8HeNU", sceVideoOutGetVblankStatus);
    add("d1AjT2uZJn0", sceVideoOutGetVblankStatus);
    add("6kPnj51T62Y", sceVideoOutGetResolutionStatus);
    add("8XGijEoThE0", sceVideoOutGetResolutionStatus);
    add("j6RaAUlaLv0", sceVideoOutWaitVblank);
    add("OcQybQejHEY", sceVideoOutGetBufferLabelAddress);
    add("HXzjK9yI30k", sceVideoOutAddFlipEvent);
    add("Xru92wHJRmg", sceVideoOutAddVblankEvent);
    add("Ek+VR4lcJQI", sceVideoOutAddVblankEvent);
    add("-Ozn0F1AFRg", sceVideoOutDeleteFlipEvent);
    add("oNOQn3knW6s", sceVideoOutDeleteVblankEvent);
    add("U2JJtSqNKZI", sceVideoOutGetEventId);
    add("rWUTcKdkUzQ", sceVideoOutGetEventData);
    add("Mt4QHHkxkOc", sceVideoOutGetEventCount);
    add("kGVLc3htQE8", sceVideoOutGetDeviceCapabilityInfo);
    add("DYhhWbJSeRg", sceVideoOutColorSettingsSetGamma);
    add("pv9CI5VC+R0", sceVideoOutAdjustColor);
    add("pjkDsgxli6c", sceVideoOutModeSetAny);
    add("N1bEoJ4SRw4", sceVideoOutConfigureOutputMode);
    add("MTxxrOCeSig", sceVideoOutSetWindowModeMargins);
}

} // namespace Libraries::VideoOut

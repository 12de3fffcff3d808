/*
 * Answers a game's questions about the process it runs in, such as the console model, processor
 * mode and SDK version, and lets it load modules, look up their symbols and read their records.
 * Answers about the machine come from the emulator settings and the game's identity, answers about
 * modules from the linker. The calls that fill a module record share the argument checks in
 * ProcessDetail, so they agree on which error wins. The one variable kept here is the cached model
 * answer, which several threads may read and set. RegisterProcess exports the calls; the debug
 * text call is registered on its own.
 */
#include "core/libraries/kernel/process.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/guest_access.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/module.h"

namespace Libraries::Kernel {

// The unwind call copies sizeof(name) bytes out of the extended record's name, so the two lengths
// must not drift apart.
static_assert(sizeof(OrbisModuleInfoForUnwind::name) == Core::ModuleNameSize);

namespace ProcessDetail {

// -1 until the first sceKernelIsNeoMode; a switch to the enhanced model overrides it.
std::atomic<std::int32_t> g_neo_mode_cache{-1};

// The start-up fills the identity before any library registers or guest code runs; tools and
// tests that register without a game read its empty values.
const Common::ElfInfo& ProcessGameIdentity() {
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    // An unknown identity is logged but not refused: callers get the reference either way and have
    // no status to test.
    if (!info.initialized) {
        LOG_WARNING(Lib_Kernel, "The running game's identity is not known yet");
    }
    return info;
}

// At most `limit` bytes of a guest string; none when it runs on past them.
bool ProcessBoundedString(const char* text, std::size_t limit, std::string_view* out) {
    // Scanning one byte past the limit tells a string that just fits from one that is too long.
    // With a limit of 4, "abcd" measures 4 and passes, while "abcde" measures 5 and is refused.
    // The view points into the guest's own bytes, so it is good only as long as they are.
    const std::size_t length = strnlen(text, limit + 1);
    if (length > limit) {
        return false;
    }
    *out = std::string_view{text, length};
    return true;
}

// Names without a folder are the game's own modules.
std::string ModuleGuestPath(std::string_view name) {
    // One slash anywhere keeps the name as it is: "a.prx" becomes "/app0/a.prx", but "sub/a.prx"
    // is passed on unchanged.
    if (name.find('/') != std::string_view::npos) {
        return std::string{name};
    }
    return "/app0/" + std::string{name};
}

// The first checks of the calls by address: flags they do not know clear the game's record.
template <typename Record>
std::int32_t CheckRecordByAddress(std::int32_t flags, Record* info, std::size_t size) {
    // The flags are judged before the pointer, so bad flags give EINVAL even when the record
    // cannot be written. Clearing covers the whole record and needs all of it writable; with good
    // flags just `size` bytes are tested, the part the caller is going to fill.
    if (flags >= ModuleInfoFlagsLimit) {
        if (Core::GuestMayWrite(info, sizeof(*info))) {
            std::memset(info, 0, sizeof(*info));
        }
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return Core::GuestMayWrite(info, size) ? ORBIS_OK : ORBIS_KERNEL_ERROR_EFAULT;
}

// The extended record of the module whose mapped range holds `address`.
std::int32_t ModuleRecordAt(std::uint64_t address, Core::OrbisKernelModuleInfoEx* built) {
    // Callers pass a local record as `built`, so the game's own record stays untouched when no
    // module holds the address.
    const Core::Module* const module = Core::Linker::Instance().FindByAddress(address);
    if (module == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    *built = module->GetModuleInfoEx();
    return ORBIS_OK;
}

// The calls by handle: the game's record, sized for its kind, is filled from the module.
template <typename Record, typename Fill>
std::int32_t FillByHandle(std::int32_t handle, Record* info, std::size_t size, Fill fill) {
    // This has to come first, because the size check below already reads through the game's
    // pointer.
    if (!Core::GuestMayWrite(info, size)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The game must set st_size to exactly sizeof(Record) beforehand. A wrong size is reported
    // ahead of an unknown handle.
    if (info->st_size != sizeof(Record)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    const Core::Module* const module = Core::Linker::Instance().GetModule(handle);
    if (module == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    // Reached once all checks have passed, so a failing call leaves the record as the game set it
    // up.
    fill(*module);
    return ORBIS_OK;
}

} // namespace ProcessDetail

using namespace ProcessDetail;

bool NeoModeSetting() {
    // Read anew on each call, so a changed setting shows at once in the callers that keep no copy.
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.neo_mode.Get(settings->config_mode);
}

bool DevKitSetting() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.dev_kit_mode.Get(settings->config_mode);
}

std::int32_t sceKernelIsNeoMode() {
    const std::int32_t cached = g_neo_mode_cache.load(std::memory_order_acquire);
    if (cached != -1) {
        return cached;
    }
    // Both the setting and the game's own attribute bit are needed. The result is then kept for
    // the rest of the run, so later changes to the setting do not alter it.
    const std::int32_t computed =
        NeoModeSetting() && (ProcessGameIdentity().psf_attributes & PsfAttributeEnhancedMode) != 0
            ? 1
            : 0;
    std::int32_t expected = -1;
    // A switch made meanwhile wins.
    if (!g_neo_mode_cache.compare_exchange_strong(expected, computed, std::memory_order_acq_rel)) {
        // A failed exchange has loaded the stored value into `expected`. If a switch stored 1
        // after the load above saw -1, this returns 1 even where `computed` is 0.
        return expected;
    }
    return computed;
}

std::int32_t sceKernelHasNeoMode() {
    // Looks at the setting alone: a game without the enhanced attribute can get 1 here and 0 from
    // sceKernelIsNeoMode.
    return NeoModeSetting() ? 1 : 0;
}

std::int32_t sceKernelIsAuthenticNeo() {
    return NeoModeSetting() ? 1 : 0;
}

std::int32_t sceKernelSwitchToNeoMode(std::uint32_t flags) {
    LOG_INFO(Lib_Kernel, "called with flags: {:#x}", flags);
    if (!NeoModeSetting()) {
        return ORBIS_KERNEL_ERROR_ENODEV;
    }
    // A plain store, not an exchange, so it also replaces a 0 that was cached earlier. The game's
    // attribute bit is not consulted, and nothing here sets the cache back.
    g_neo_mode_cache.store(1, std::memory_order_release);
    return ORBIS_OK;
}

std::int32_t sceKernelIsDevKit() {
    const bool dev_kit = DevKitSetting();
    LOG_INFO(Lib_Kernel, "called, isDevkit: {}", dev_kit);
    return dev_kit ? 1 : 0;
}

std::int32_t sceKernelIsCEX() {
    // The exact opposite of the development kit answer: 1 gives 0, and 0 gives 1.
    return 1 - sceKernelIsDevKit();
}

std::int32_t sceKernelIsInSandbox() {
    return 1;
}

std::int32_t sceKernelIsProspero() {
    LOG_INFO(Lib_Kernel, "called: returning false");
    return 0;
}

std::int32_t sceKernelGetMainSocId() {
    LOG_DEBUG(Lib_Kernel, "called");
    // Follows the setting and not the cached model, so it does not change when the game switches
    // mode.
    return NeoModeSetting() ? EnhancedSocId : RetailSocId;
}

std::int32_t sceKernelGetCpumode() {
    LOG_DEBUG(Lib_Kernel, "called");
    constexpr std::uint32_t Mode7Cpu = 0x8000;
    constexpr std::uint32_t ExtendedCpu = 0x10000;
    const std::uint32_t attributes = ProcessGameIdentity().psf_attributes;
    // The 0x10000 bit decides first. Attributes of 0x8000 alone give 0, 0x10000 alone gives 5, and
    // 0x18000 gives 2.
    if ((attributes & ExtendedCpu) == 0) {
        return 0;
    }
    return (attributes & Mode7Cpu) != 0 ? 2 : 5;
}

std::int32_t sceKernelGetCurrentCpu() {
    LOG_DEBUG(Lib_Kernel, "called");
    return 0;
}

std::int32_t sceKernelGetCompiledSdkVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    *version = ProcessGameIdentity().compiled_sdk_version;
    return ORBIS_OK;
}

void* sceKernelGetProcParam() {
    const Core::Module* const executable = Core::Linker::Instance().GetExecutable();
    // Null here means that no executable has been loaded yet, so callers have to be ready for it.
    if (executable == nullptr) {
        LOG_ERROR(Lib_Kernel, "No executable is loaded");
        return nullptr;
    }
    return reinterpret_cast<void*>(executable->GetProcParam());
}

std::int32_t sceKernelSetProcessProperty(std::int32_t type, void* data, std::uint64_t size) {
    (void)data;
    LOG_ERROR(Lib_Kernel, "(STUBBED) type = {:#x}, size = {}", type, size);
    return ORBIS_OK;
}

std::int32_t sceKernelLoadStartModule(const char* name, std::uint64_t args, const void* argp,
                                      std::uint32_t flags, const void* options,
                                      std::int32_t* result) {
    (void)options;
    if (name == nullptr) {
        LOG_ERROR(Lib_Kernel, "No module path given");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    std::string_view path;
    // The length is settled before the path is logged or handed to the linker, both of which use
    // the bounded view.
    if (!ProcessBoundedString(name, MaxGuestPathLength, &path)) {
        LOG_ERROR(Lib_Kernel, "Module path is longer than {} bytes", MaxGuestPathLength);
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    LOG_INFO(Lib_Kernel, "called filename = {}, args = {}", path, args);
    if (flags != 0) {
        LOG_WARNING(Lib_Kernel, "Ignoring module load flags {:#x}", flags);
    }
    // Tested at the full 64 bits, before the cast below narrows the size to 32.
    if (args > MaxModuleArgsSize) {
        LOG_ERROR(Lib_Kernel, "Module argument size {:#x} is too large", args);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    const std::int32_t handle = Core::Linker::Instance().LoadAndStartModule(
        ModuleGuestPath(path), static_cast<std::int32_t>(args), argp, result);
    // The linker's -1 is turned into a kernel error, so the game sees either a module handle or an
    // error code.
    if (handle == -1) {
        return ORBIS_KERNEL_ERROR_ENOENT;
    }
    return handle;
}

std::int32_t sceKernelStopUnloadModule(std::int32_t handle, std::uint64_t args, const void* argp,
                                       std::uint32_t flags, const void* options,
                                       std::int32_t* result) {
    (void)args;
    (void)argp;
    (void)flags;
    (void)options;
    LOG_ERROR(Lib_Kernel, "(STUBBED) handle = {:#x}", handle);
    if (result != nullptr) {
        if (!GuestWritable(result)) {
            return ORBIS_KERNEL_ERROR_EFAULT;
        }
        *result = 0;
    }
    return ORBIS_OK;
}

std::int32_t sceKernelDlsym(std::int32_t handle, const char* symbol, void** address_out) {
    if (symbol == nullptr || address_out == nullptr) {
        LOG_ERROR(Lib_Kernel, "Null symbol name or address pointer");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The output is tested before the handle, so an unwritable pointer gives EFAULT whether or not
    // the module exists.
    if (!GuestWritable(address_out)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    Core::Linker& linker = Core::Linker::Instance();
    const Core::Module* const module = linker.GetModule(handle);
    if (module == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    std::string_view name;
    Core::VAddr address = 0;
    // An overlong name is not an error of its own: the address stays 0 and the call ends like a
    // failed lookup, with null stored for the game and ESRCH returned.
    if (ProcessBoundedString(symbol, MaxSymbolNameLength, &name)) {
        address = module->FindByName(name);
    }
    *address_out = reinterpret_cast<void*>(address);
    LOG_DEBUG(Lib_Kernel, "handle = {}, symbol = '{}', resolved = {:#x}", handle, name, address);
    return address != 0 ? ORBIS_OK : ORBIS_KERNEL_ERROR_ESRCH;
}

std::int32_t sceKernelGetModuleInfo(std::int32_t handle, Core::OrbisKernelModuleInfo* info) {
    return ProcessDetail::FillByHandle(
        handle, info, sizeof(*info),
        [info](const Core::Module& module) { *info = module.GetModuleInfo(); });
}

std::int32_t sceKernelGetModuleInfoInternal(std::int32_t handle,
                                            Core::OrbisKernelModuleInfoEx* info) {
    // The size the game states must be that of the full record, while the writable test and the
    // copy both use ModuleInfoExCopySize. Keep those two equal, or the copy could go past what was
    // tested.
    return ProcessDetail::FillByHandle(
        handle, info, ModuleInfoExCopySize, [info](const Core::Module& module) {
            const Core::OrbisKernelModuleInfoEx built = module.GetModuleInfoEx();
            std::memcpy(info, &built, ModuleInfoExCopySize);
        });
}

std::int32_t sceKernelGetModuleInfoFromAddr(std::uint64_t address, std::int32_t flags,
                                            Core::OrbisKernelModuleInfoEx* info) {
    // Unlike the calls by handle, this one does not judge st_size; it is merely logged. That log
    // line reads the game's record, so it must stay below this check.
    if (const std::int32_t status = CheckRecordByAddress(flags, info, ModuleInfoExCopySize);
        status != ORBIS_OK) {
        return status;
    }
    LOG_DEBUG(
        Lib_Kernel, "called addr = {:#x}, flags = {:#x}, caller = {}, info = {}, st_size = {:#x}",
        address, flags, __builtin_return_address(0), static_cast<const void*>(info), info->st_size);
    Core::OrbisKernelModuleInfoEx built{};
    if (const std::int32_t status = ModuleRecordAt(address, &built); status != ORBIS_OK) {
        return status;
    }
    std::memcpy(info, &built, ModuleInfoExCopySize);
    return ORBIS_OK;
}

std::int32_t sceKernelGetModuleInfoForUnwind(std::uint64_t address, std::int32_t flags,
                                             OrbisModuleInfoForUnwind* info) {
    if (const std::int32_t status = CheckRecordByAddress(flags, info, sizeof(*info));
        status != ORBIS_OK) {
        return status;
    }
    // A larger size is accepted here, where the calls by handle want an exact match. The field may
    // be read because the check above covered the record.
    if (info->st_size < sizeof(OrbisModuleInfoForUnwind)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    LOG_INFO(Lib_Kernel, "called addr = {:#x}, flags = {:#x}", address, flags);
    Core::OrbisKernelModuleInfoEx built{};
    if (const std::int32_t status = ModuleRecordAt(address, &built); status != ORBIS_OK) {
        return status;
    }
    // The game has to set st_size again before it reuses the record, since a size of 0 fails the
    // check above.
    info->st_size = 0;
    std::memcpy(info->name, built.name, sizeof(info->name));
    info->eh_frame_hdr_addr = built.eh_frame_hdr_addr;
    info->eh_frame_addr = built.eh_frame_addr;
    info->eh_frame_size = built.eh_frame_size;
    // Of the module's segments, just the first is reported.
    info->seg0_addr = built.segments[0].address;
    info->seg0_size = built.segments[0].size;
    return ORBIS_OK;
}

std::int32_t sceKernelGetModuleList(std::uint32_t* handles, std::uint64_t capacity,
                                    std::uint64_t* count) {
    if (handles == nullptr || !Core::GuestMayWrite(count, sizeof(*count))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    Core::Linker& linker = Core::Linker::Instance();
    // One view of the list while another thread may be loading a module.
    std::scoped_lock lk{linker.GetMutex()};
    // Slots are counted up to the first empty one, so the handles listed are 0 to loaded - 1
    // without gaps.
    const std::size_t slots = linker.GetModuleCount();
    std::size_t loaded = 0;
    while (loaded < slots && linker.GetModule(static_cast<std::int32_t>(loaded)) != nullptr) {
        ++loaded;
    }
    // Just the part that will be filled must be writable. With 3 modules and a capacity of 8, 3
    // handles are tested; with nothing to list, the test is skipped.
    if (const std::uint64_t listed = std::min<std::uint64_t>(loaded, capacity);
        listed != 0 && !Core::GuestMayWrite(handles, listed * sizeof(*handles))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    std::uint64_t written = 0;
    for (std::size_t slot = 0; slot < loaded; ++slot) {
        // Too small an array is filled before the call fails. With 3 modules and a capacity of 2,
        // handles 0 and 1 are written, ENOMEM is returned and `count` is left alone. A capacity of
        // exactly 3 succeeds.
        if (written == capacity) {
            return ORBIS_KERNEL_ERROR_ENOMEM;
        }
        handles[written++] = static_cast<std::uint32_t>(slot);
    }
    *count = written;
    return ORBIS_OK;
}

std::int32_t posix_getuid() {
    return 1;
}

void _exit(int status) {
    LOG_INFO(Kernel, "Exiting with status code {}", status);
    // Ends the process without running static destructors or atexit handlers; functions registered
    // with at_quick_exit still run.
    std::quick_exit(status);
}

std::int32_t sceKernelDebugOutText(std::int32_t channel, const char* text) {
    (void)channel;
    if (text == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The text goes to descriptor 1 whatever the channel, and the result of the write is handed
    // back, narrowed to 32 bits.
    return static_cast<std::int32_t>(sceKernelWrite(1, text, std::strlen(text)));
}

void RegisterProcess(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("WslcK1FQcGI", sceKernelIsNeoMode);
    add("rNRtm1uioyY", sceKernelHasNeoMode);
    add("cbn9Di01j0k", sceKernelIsAuthenticNeo);
    add("+DVcq4YF6Xg", sceKernelSwitchToNeoMode);
    add("QNjGUdj1HPM", sceKernelIsDevKit);
    add("8aCOCGoRkUI", sceKernelIsCEX);
    add("xeu-pV8wkKs", sceKernelIsInSandbox);
    add("mpxAdqW7dKY", {"libkernel", "libkernel_cpumode_platform"}, sceKernelIsProspero);
    add("0vTn5IDMU9A", sceKernelGetMainSocId);
    add("VOx8NGmHXTs", sceKernelGetCpumode);
    add("g0VTBxfJyu0", sceKernelGetCurrentCpu);
    add("WB66evu8bsU", sceKernelGetCompiledSdkVersion);
    add("959qrazPIrg", sceKernelGetProcParam);
    add("-W4xI5aVI8w", {"libkernel", "libkernel_psmkit"}, sceKernelSetProcessProperty);
    add("wzvqT4UqKX8", sceKernelLoadStartModule);
    add("QKd0qM58Qes", sceKernelStopUnloadModule);
    add("LwG8g3niqwA", sceKernelDlsym);
    add("kUpgrXIrz7Q", sceKernelGetModuleInfo);
    // The module info and module list calls are each exported twice, under different symbol ids,
    // with one function behind both. A change to either function reaches both exports.
    add("QgsKEUfkqMA", {"libkernel", "libkernel_module_info"}, sceKernelGetModuleInfo);
    add("HZO7xOos4xc", sceKernelGetModuleInfoInternal);
    add("f7KBOafysXo", {"libkernel", "libkernel_psmkit"}, sceKernelGetModuleInfoFromAddr);
    add("RpQJJVKTiFM", sceKernelGetModuleInfoForUnwind);
    add("IuxnUuXk6Bg", sceKernelGetModuleList);
    add("ZzzC3ZGVAkc", {"libkernel", "libkernel_module_info"}, sceKernelGetModuleList);
    add("kg4x8Prhfxw", posix_getuid);
    // Qualified to make plain that this is the function above and not the C library's _exit.
    add("6Z83sYWFlA8", Libraries::Kernel::_exit);
}

// Not part of RegisterProcess, so whoever sets up the library has to call both to offer all the
// exports.
void RegisterDebugOutText(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("9JYNqN6jAKI", sceKernelDebugOutText);
}

} // namespace Libraries::Kernel

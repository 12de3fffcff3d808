/*
 * Answers system and process queries, largely from constants, and exports three data objects: the
 * stack canary, the environment pointer and the program name. Failures come in two styles: a
 * kernel status as the return value, or -1 with the guest errno set through FailWith. The start-up
 * writes the environment strings into the array that GuestEnvironment hands out, and the game
 * reads the same array through environ_variable. RegisterMiscellaneous publishes these functions
 * together with the network library's socket functions.
 */
#include "core/libraries/kernel/kernel_misc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <uuid/uuid.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/entry.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/libs.h"
#include "core/libraries/net/net.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/linker.h"
#include "core/module.h"

namespace Libraries::Kernel {

// A fixed non-zero canary with a zero low byte, so that string overruns stop at it.
const std::uint64_t StackCheckGuard = 0x5A3C96E1D2B48700ull;

namespace KernelMiscDetail {

// Zero-initialised, so the list is empty and already terminated before anything is stored. One
// slot has to stay null for the terminator, which leaves room for 63 strings.
const char* guest_environ[GuestEnvironSlots] = {};
// The exported variables hold addresses: the game reads environ and __progname through them.
const char** environ_variable = guest_environ;
const char* progname_variable = "eboot.bin";

// The highest bit number sceKernelTitleWorkaroundIsEnabled accepts; bits 0 to 57 are valid.
constexpr std::uint32_t TitleWorkaroundLastBit = 57;
constexpr std::uint8_t OpenPsIdLength = 16;

bool IsOwnProcess(int pid) {
    return pid == GuestProcessId;
}

// Both ends are inclusive: the row {7, 8, 1} answers 1 for name 7 and for name 8.
struct SysconfRow {
    int first;
    int last;
    std::int64_t value;
};

// Name ranges with their fixed answers; every other name is answered 0 after a log line.
constexpr SysconfRow SysconfTable[] = {
    {0, 0, 131072},
    {1, 1, 0x588BC000},
    {2, 2, 100},
    {3, 3, 32},
    {4, 4, 1604},
    {5, 5, -1},
    {6, 6, 6},
    {7, 8, 1},
    {9, 9, 200809},
    {10, 10, -1},
    {11, 12, 200809},
    {13, 14, -1},
    {15, 22, 200809},
    {23, 24, -1},
    {25, 25, 0},
    {26, 26, 2147483647},
    {27, 27, -1},
    {28, 28, 32768},
    {29, 29, 200809},
    {30, 30, 16384},
    {31, 31, 30},
    {32, 32, 256},
    {33, 33, 2147483647},
    {34, 35, -1},
    {36, 36, 99},
    {37, 37, 2048},
    {38, 38, 99},
    {39, 39, 1000},
    {40, 40, 2},
    {47, 47, 16384},
    {83, 84, 1},
    {85, 85, 294912},
    {86, 86, 0x1A078630B2DD7},
    {87, 88, -1},
    {89, 90, 700},
    {91, 91, 1},
    {92, 92, -1},
    {93, 94, 1},
    {95, 95, -1},
};

} // namespace KernelMiscDetail

using namespace KernelMiscDetail;

// Gives writable access to the very array environ_variable points at, so a string stored here is
// what the game sees. The slots hold pointers, and the strings they name must stay alive as long
// as the game may read them.
std::span<const char*, GuestEnvironSlots> GuestEnvironment() {
    return std::span<const char*, GuestEnvironSlots>{guest_environ};
}

std::int32_t sceKernelGetAllowedSdkVersionOnSystem(std::uint32_t* version) {
    if (version == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    *version = AllowedSdkVersion;
    LOG_INFO(Lib_Kernel, "called, returned sw version: {}", AllowedSdkVersion);
    return ORBIS_OK;
}

// A missing record counts as success here, whereas sceKernelGetAllowedSdkVersionOnSystem refuses a
// null output with EINVAL.
std::int32_t sceKernelGetSystemSwVersion(OrbisKernelSwVersion* record) {
    if (record == nullptr) {
        return ORBIS_OK;
    }
    // Splits the version into 8, 12 and 12 bits and prints them in hexadecimal: 0x14008001 becomes
    // "14.008.001". That is 10 characters and a terminator, well within the 28 bytes of text.
    std::snprintf(record->text, sizeof(record->text), "%2x.%03x.%03x",
                  (SystemSwVersion >> 24) & 0xFF, (SystemSwVersion >> 12) & 0xFFF,
                  SystemSwVersion & 0xFFF);
    record->version = SystemSwVersion;
    LOG_INFO(Lib_Kernel, "called, returned sw version: {}", record->text);
    return ORBIS_OK;
}

// Fails in the POSIX style. The record is tested before the pid, so a null record gives EPERM even
// for a foreign process. A pid of 0 stands for the calling process.
int get_authinfo(int pid, OrbisKernelAuthInfo* record) {
    LOG_WARNING(Lib_Kernel, "(STUBBED) called, pid: {}", pid);
    if (record == nullptr) {
        return FailWith(POSIX_EPERM);
    }
    if (pid != 0 && !IsOwnProcess(pid)) {
        return FailWith(POSIX_ESRCH);
    }
    *record = {};
    record->capabilities = AuthInfoCapabilities;
    return 0;
}

// The pid is tested first, so a foreign process is refused with EPERM even without a record.
// Unlike get_authinfo, a pid of 0 is not taken as the caller.
std::int32_t sceKernelGetAppInfo(int pid, OrbisKernelAppInfo* record) {
    LOG_WARNING(Lib_Kernel, "(STUBBED) called, pid: {}", pid);
    if (!IsOwnProcess(pid)) {
        return ORBIS_KERNEL_ERROR_EPERM;
    }
    if (record == nullptr) {
        return ORBIS_OK;
    }
    *record = {};
    record->word44 = 1;
    const std::string& serial = Common::ElfInfo::Instance().game_serial;
    // Copies at most the 10 bytes of the field. A 9-character serial keeps a zero after it from
    // the clearing above; one of 10 or more fills the field with no terminator, so readers must go
    // by the field's size.
    std::memcpy(record->title_id, serial.data(), std::min(serial.size(), sizeof(record->title_id)));
    return ORBIS_OK;
}

std::int32_t sceKernelTitleWorkaroundIsEnabled(const std::uint64_t* record, std::uint32_t bit,
                                               std::uint32_t* enabled) {
    LOG_ERROR(Lib_Kernel, "(STUBBED) called, bit {:#x}", bit);
    if (record == nullptr || enabled == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // Besides limiting the valid numbers, this keeps the shift below 64, where shifting a 64-bit
    // word would be undefined.
    if (bit > TitleWorkaroundLastBit) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The flag word follows the record's first word.
    *enabled = static_cast<std::uint32_t>((record[1] >> bit) & 1);
    return ORBIS_OK;
}

// Accepts -1 and 0 as well as the game's own pid, and any other pid is ESRCH.
std::int32_t sceKernelGetProcessType(int pid) {
    LOG_DEBUG(Lib_Kernel, "called, pid: {}", pid);
    return pid == -1 || pid == 0 || IsOwnProcess(pid) ? ORBIS_OK : ORBIS_KERNEL_ERROR_ESRCH;
}

std::int64_t posix_ioctl(int fd, std::uint64_t request, ...) {
    const auto record = Core::FileSys::HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        LOG_INFO(Lib_Kernel, "ioctl: fd = {:X} cmd = {:X} file == nullptr", fd, request);
        return FailWith(POSIX_EBADF);
    }
    if (record->type != Core::FileSys::FileType::Device || record->device == nullptr) {
        LOG_WARNING(Lib_Kernel, "ioctl: fd = {:X} cmd = {:X} file->type != Device", fd, request);
        return FailWith(POSIX_ENOTTY);
    }
    // The variable arguments are handed on unread, because their number and types depend on the
    // request, which the device interprets. va_end has to run before either return below.
    std::va_list args;
    va_start(args, request);
    const std::int64_t result = record->device->ioctl(request, args);
    va_end(args);
    if (result < 0) {
        // A device reports failure as a negative kernel status. The cast keeps its low 32 bits, so
        // a widened 0x80020016 stores errno 22.
        SetErrnoFromSceKernelError(static_cast<std::int32_t>(result));
        return -1;
    }
    return result;
}

const char* sceKernelGetFsSandboxRandomWord() {
    return "sys";
}

// Declares no parameters, so the masks a caller passes are ignored: no signal mask changes, and
// success is reported.
int _sigprocmask() {
    return 0;
}

// The caller's buffer must hold 16 bytes, the size of a uuid_t.
std::int32_t sceKernelUuidCreate(std::uint8_t* uuid) {
    if (uuid == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    uuid_t made;
    uuid_generate(made);
    std::memcpy(uuid, made, sizeof(made));
    return ORBIS_OK;
}

void __stack_chk_fail() {
    // The return address lies in the function whose guard check failed, so it must be taken here
    // and not in a helper. Subtracting the module's base turns it into an offset that can be
    // looked up in that module.
    const auto from = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    if (const Core::Module* module = Core::Linker::Instance().FindByAddress(from)) {
        LOG_CRITICAL(Lib_Kernel, "called from {:p} (module: {}, offset: {:#x})",
                     reinterpret_cast<const void*>(from), module->GetName(),
                     from - module->base_virtual_addr);
    } else {
        LOG_CRITICAL(Lib_Kernel, "called from {:p} (unknown module)",
                     reinterpret_cast<const void*>(from));
    }
    // Execution cannot go back to the caller: its stack frame has been overwritten, its own return
    // address perhaps included.
    UNREACHABLE_MSG("stack guard of a game function was overwritten");
}

int posix_getpagesize() {
    return static_cast<int>(GuestPageSize);
}

// The two pointers are left unnamed and untouched, so a caller that expects data through them
// finds its buffers as they were despite the success.
std::int32_t __sys_regmgr_call(std::uint32_t op, std::uint32_t key, void*, void*,
                               std::uint64_t length) {
    LOG_ERROR(Lib_Kernel, "(STUBBED) called, op: {:#x}, key: {}, len: {}", op, key, length);
    return ORBIS_OK;
}

// Takes the first row whose range holds the name: 12 falls in {11, 12} and gives 200809. Names in
// the gaps, such as 41 to 46 or 48 to 82, reach the end and get 0 with the errno left alone. Name
// 25 also gives 0, but from its own row and without the log line.
std::int64_t posix_sysconf(int name) {
    for (const SysconfRow& row : SysconfTable) {
        if (name >= row.first && name <= row.last) {
            return row.value;
        }
    }
    LOG_ERROR(Lib_Kernel, "unhandled {}", name);
    return 0;
}

std::int32_t sceKernelGetGPI() {
    LOG_DEBUG(Kernel, "called");
    return ORBIS_OK;
}

std::int32_t sceKernelSetGPO() {
    LOG_DEBUG(Kernel, "called");
    return ORBIS_OK;
}

int getargc() {
    return Core::GetEntryArgc();
}

char** getargv() {
    return Core::GetEntryArgv();
}

int sceKernelGetOpenPsId(std::uint8_t* id) {
    if (id == nullptr) {
        return POSIX_EINVAL;
    }
    // Writes the bytes 1 to 16, the same on each call; the caller's buffer must have room for all
    // 16.
    for (std::uint8_t i = 0; i < OpenPsIdLength; ++i) {
        id[i] = static_cast<std::uint8_t>(i + 1);
    }
    return ORBIS_OK;
}

std::uint32_t posix_htonl(std::uint32_t value) {
    return Net::sceNetHtonl(value);
}

// Takes 16 bits and gives back the swapped value widened to 32: 0x1234 becomes 0x3412.
std::uint32_t posix_htons(std::uint16_t value) {
    return Net::sceNetHtons(value);
}

void RegisterMiscellaneous(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    // What is registered is the address of each variable, not its value, so the three must have
    // static storage and stay in place while the game runs.
    add.Object("f7uOxY9mM1U", &StackCheckGuard);
    add.Object("+2thxYZ4syk", &environ_variable);
    add.Object("djxxOmW6-aw", &progname_variable);
    add("YeU23Szo3BM", sceKernelGetAllowedSdkVersionOnSystem);
    add("Mv1zUObHvXI", sceKernelGetSystemSwVersion);
    add("igMefp4SAv0", get_authinfo);
    add("G-MYv5erXaU", sceKernelGetAppInfo);
    add("1yca4VvfcNA", sceKernelTitleWorkaroundIsEnabled);
    add("+g+UP8Pyfmo", sceKernelGetProcessType);
    // Two export ids lead to the same ioctl function.
    add("PfccT7qURYE", posix_ioctl);
    add("wW+k21cmbwQ", posix_ioctl);
    add("JGfTMBOdUJo", {"libkernel", "libkernel_psmkit"}, sceKernelGetFsSandboxRandomWord);
    add("6xVpy0Fdq+I", _sigprocmask);
    add("Xjoosiw+XPI", sceKernelUuidCreate);
    add("Ou3iL1abvng", __stack_chk_fail);
    add("k+AXqu2-eBc", {"libkernel", "libScePosix"}, posix_getpagesize);
    add("7NwggrWJ5cA", __sys_regmgr_call);
    add("mkawd0NA9ts", {"libkernel", "libScePosix"}, posix_sysconf);
    add("4oXYe9Xmk0Q", sceKernelGetGPI);
    add("ca7v6Cxulzs", sceKernelSetGPO);
    add("iKJMWrAumPE", getargc);
    add("FJmglmTMdr4", getargv);
    add("DLORcroUqbc", {"libkernel", "libSceOpenPsId"}, sceKernelGetOpenPsId);

    // The socket entry points answer what the network library answers.
    add("XVL8So3QJUk", {"libkernel", "libScePosix"}, Net::KernelConnect);
    add("pG70GT5yRo4", Net::KernelSocketEx);
    add("KuOmgKoqCdY", {"libkernel", "libScePosix"}, Net::KernelBind);
    add("6O8EwYOgH9Y", {"libkernel", "libScePosix"}, Net::KernelGetSockOpt);
    add("fFxGkxF2bVo", {"libkernel", "libScePosix"}, Net::KernelSetSockOpt);
    add("pxnCmagrtao", {"libkernel", "libScePosix"}, Net::KernelListen);
    add("3e+4Iv7IJ8U", {"libkernel", "libScePosix"}, Net::KernelAccept);
    add("TUuiYS2kE8s", {"libkernel", "libScePosix"}, Net::KernelShutdown);
    add("TU-d9PfIHPM", {"libkernel", "libScePosix"}, Net::KernelSocket);
    add("MZb0GKT3mo8", {"libkernel", "libkernel_ps2emu"}, Net::KernelSocketPair);
    add("K1S8oc61xiM", posix_htonl);
    add("jogUIsOV3-U", posix_htons);
    add("fZOeZIOEmLw", {"libkernel", "libScePosix"}, Net::KernelSend);
    add("oBr313PppNE", {"libkernel", "libScePosix"}, Net::KernelSendTo);
    add("Ez8xjo9UF4E", {"libkernel", "libScePosix"}, Net::KernelRecv);
    add("lUk6wrGXyMw", {"libkernel", "libScePosix"}, Net::KernelRecvFrom);
    add("hI7oVeOluPM", "libScePosix", Net::KernelRecvMsg);
    add("TXFFFiNldU8", "libScePosix", Net::KernelGetPeerName);
    add("RenI1lL1WFk", "libScePosix", Net::KernelGetSockName);
    add("5jRCs2axtr4", "libScePosix", Net::sceNetInetNtop);
    add("4n51s0zEf0c", "libScePosix", Net::sceNetInetPton);
    add("aNeavPDNKzA", "libScePosix", Net::KernelSendMsg);
}

} // namespace Libraries::Kernel

// The console C library's internal functions that games import: its locks over the kernel's
// guest mutexes, a small stream layer over the kernel's file calls, the formatter behind
// snprintf, and memory, string and math functions of the host's C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {
struct PthreadMutex;
}

namespace Libraries::LibcInternal {

// A guest mutex handle, as the kernel's mutex calls take it.
using MutexHandle = Libraries::Kernel::PthreadMutex*;

// The stream record handed to the game: 456 bytes in the console's layout.
struct OrbisFILE {
    std::uint16_t mode;           // 0
    std::uint8_t index;           // 2: in the stream table
    std::uint8_t reserved0;       // 3
    std::int32_t fd;              // 4: the kernel descriptor, -1 when closed
    std::uint8_t* buffer_start;   // 8
    std::uint8_t* buffer_end;     // 16
    std::uint8_t* next;           // 24: next character to read or write
    std::uint8_t* read_end;       // 32: end of the data read
    std::uint8_t* write_end;      // 40: end of the room for writing
    std::uint8_t* back_next;      // 48: next pushed-back character; they end at `fallback`
    std::uint8_t* wide_back;      // 56: points at byte 68
    std::uint8_t wide_buffer[8];  // 64
    std::uint8_t* saved_read_end; // 72: end of the data while pushed-back characters are read
    std::uint8_t* wide_read_end;  // 80
    std::uint8_t* wide_write_end; // 88
    std::uint8_t state[16];       // 96: restored from a saved position
    std::uint8_t* temporary_name; // 112
    std::uint8_t back[6];         // 120: pushed-back characters
    std::uint8_t fallback;        // 126: the one-byte buffer
    std::uint8_t reserved1;       // 127
    MutexHandle lock;             // 128
    std::uint8_t reserved2[320];  // 136
};
static_assert(sizeof(OrbisFILE) == 456);

// Mode bits.
constexpr std::uint16_t FileRead = 0x1;
constexpr std::uint16_t FileWrite = 0x2;
constexpr std::uint16_t FileAppend = 0x4;
constexpr std::uint16_t FileTruncate = 0x8;
constexpr std::uint16_t FileCreate = 0x10;
constexpr std::uint16_t FileBinary = 0x20;
constexpr std::uint16_t FileOwnBuffer = 0x40;
constexpr std::uint16_t FileOwnRecord = 0x80;
constexpr std::uint16_t FileEnd = 0x100;
constexpr std::uint16_t FileError = 0x200;
constexpr std::uint16_t FileNoBuffer = 0x800;
constexpr std::uint16_t FileReading = 0x1000;
constexpr std::uint16_t FileWriting = 0x2000;
constexpr std::uint16_t FileReadSeen = 0x4000;
constexpr std::uint16_t FileRefused = 0x8000;

// Stream indexes handed out: 5 to 255.
constexpr int FirstStreamIndex = 5;
constexpr int LastStreamIndex = 255;
constexpr std::size_t StreamBufferSize = 0x10000;

// The locks.
int _Mtxinit(MutexHandle* mutex, const char* name);
int _Mtxlock(MutexHandle* mutex);
int _Mtxunlock(MutexHandle* mutex);
int _Mtxdst(MutexHandle* mutex);

// The streams.
OrbisFILE* fopen(const char* path, const char* mode);
int fclose(OrbisFILE* stream);
std::size_t fread(void* buffer, std::size_t size, std::size_t count, OrbisFILE* stream);
int fseek(OrbisFILE* stream, std::int64_t offset, int whence);
int fflush(OrbisFILE* stream);
OrbisFILE* _Fofind();
OrbisFILE* _Foprep(const char* path, const char* mode, OrbisFILE* stream, int fd, int permission,
                   int keep_lock);
int _Fopen(const char* path, unsigned mode, int restricted);
int _Fspos(OrbisFILE* stream, const void* saved, std::int64_t offset, int whence);
int _Frprep(OrbisFILE* stream);
void _Fofree(OrbisFILE* stream);
void _Lockfilelock(OrbisFILE* stream);
void _Unlockfilelock(OrbisFILE* stream);
// How many streams the table holds (for tests).
std::size_t StreamTableSize();

// snprintf's formatter over arguments passed as the x86-64 calling convention passes them.
int internal_snprintf(char* destination, std::size_t size, const char* format, ...);

// The bounds-checked copies: 0, or an error number with the destination emptied.
int memcpy_s(void* destination, std::size_t destination_size, const void* source,
             std::size_t count);
int strcpy_s(char* destination, std::size_t destination_size, const char* source);
int strcat_s(char* destination, std::size_t destination_size, const char* source);
int strncpy_s(char* destination, std::size_t destination_size, const char* source,
              std::size_t count);

// Registered in the loader's own symbol table when the game starts executing.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// The units' parts of the registration.
void RegisterStreams(Core::Loader::SymbolsResolver* sym);
void RegisterFormatter(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::LibcInternal

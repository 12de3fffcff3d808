// A game's use of the AV player: every player call here is an import bound by NID, and the
// player calls back into the allocator, file and event functions below as it would into a
// game's. Those pass each call on to the host test through the hooks it installs.
typedef unsigned int u32;
typedef unsigned long u64;

// One hook pair serves two pairs of Game functions: the last argument of allocate and deallocate
// is 1 for texture memory and 0 for the rest, so the host can check that a block goes back the way
// it was taken.
typedef struct {
    void* (*allocate)(void* object, u32 alignment, u32 size, int texture);
    void (*deallocate)(void* object, void* memory, int texture);
    int (*open)(void* object, const char* name);
    int (*close)(void* object);
    int (*read)(void* object, unsigned char* buffer, u64 position, u32 length);
    u64 (*size)(void* object);
    void (*event)(void* object, int event_id, int source_id, void* data);
} Hooks;

// All pointers are null until SetHooks runs, and the Game functions call through them without a
// check. SetHooks must therefore come before the player is given any of those functions.
static Hooks hooks;

extern void* sceAvPlayerInit(void* init_data);
extern int sceAvPlayerInitEx(const void* init_data, void** handle);
extern int sceAvPlayerPostInit(void* handle, void* data);
extern int sceAvPlayerAddSource(void* handle, const char* name);
extern int sceAvPlayerAddSourceEx(void* handle, u32 uri_type, void* details);
extern int sceAvPlayerStreamCount(void* handle);
extern int sceAvPlayerGetStreamInfo(void* handle, u32 index, void* info);
extern int sceAvPlayerEnableStream(void* handle, u32 index);
extern int sceAvPlayerDisableStream(void* handle, u32 index);
extern int sceAvPlayerStart(void* handle);
extern int sceAvPlayerStop(void* handle);
extern int sceAvPlayerPause(void* handle);
extern int sceAvPlayerResume(void* handle);
extern int sceAvPlayerClose(void* handle);
extern int sceAvPlayerSetLooping(void* handle, int loop);
extern int sceAvPlayerSetAvSyncMode(void* handle, u32 mode);
extern int sceAvPlayerJumpToTime(void* handle, u64 time);
extern int sceAvPlayerSetTrickSpeed(void* handle, int speed);
extern int sceAvPlayerIsActive(void* handle);
extern u64 sceAvPlayerCurrentTime(void* handle);
extern int sceAvPlayerGetVideoData(void* handle, void* info);
extern int sceAvPlayerGetVideoDataEx(void* handle, void* info);
extern int sceAvPlayerGetAudioData(void* handle, void* info);

// Copies the seven pointers, so the caller's struct need not outlive the call. A null member is
// stored as it is and would crash at its first use; a second call replaces the whole set.
void SetHooks(const Hooks* given) {
    hooks.allocate = given->allocate;
    hooks.deallocate = given->deallocate;
    hooks.open = given->open;
    hooks.close = given->close;
    hooks.read = given->read;
    hooks.size = given->size;
    hooks.event = given->event;
}

// The game's functions the player calls.
void* GameAllocate(void* object, u32 alignment, u32 size) {
    return hooks.allocate(object, alignment, size, 0);
}
void GameDeallocate(void* object, void* memory) {
    hooks.deallocate(object, memory, 0);
}
// Ends in the same host hook as GameAllocate; the final 1 is what tells the two apart.
void* GameAllocateTexture(void* object, u32 alignment, u32 size) {
    return hooks.allocate(object, alignment, size, 1);
}
void GameDeallocateTexture(void* object, void* memory) {
    hooks.deallocate(object, memory, 1);
}
int GameOpen(void* object, const char* name) {
    return hooks.open(object, name);
}
int GameClose(void* object) {
    return hooks.close(object);
}
// The position comes with every read, so no file cursor is kept on this side.
int GameReadOffset(void* object, unsigned char* buffer, u64 position, u32 length) {
    return hooks.read(object, buffer, position, length);
}
u64 GameSize(void* object) {
    return hooks.size(object);
}
// The data pointer is handed on as it came, without a copy, so a hook that needs the contents
// later has to copy them itself.
void GameEvent(void* object, int event_id, int source_id, void* data) {
    hooks.event(object, event_id, source_id, data);
}

// The handle is the return value here, while InitEx returns a status and delivers the handle
// through its second argument.
void* Init(void* init_data) {
    return sceAvPlayerInit(init_data);
}
int InitEx(const void* init_data, void** handle) {
    return sceAvPlayerInitEx(init_data, handle);
}
int PostInit(void* handle, void* data) {
    return sceAvPlayerPostInit(handle, data);
}
int AddSource(void* handle, const char* name) {
    return sceAvPlayerAddSource(handle, name);
}
int AddSourceEx(void* handle, u32 uri_type, void* details) {
    return sceAvPlayerAddSourceEx(handle, uri_type, details);
}
int StreamCount(void* handle) {
    return sceAvPlayerStreamCount(handle);
}
int GetStreamInfo(void* handle, u32 index, void* info) {
    return sceAvPlayerGetStreamInfo(handle, index, info);
}
int EnableStream(void* handle, u32 index) {
    return sceAvPlayerEnableStream(handle, index);
}
int DisableStream(void* handle, u32 index) {
    return sceAvPlayerDisableStream(handle, index);
}
int Start(void* handle) {
    return sceAvPlayerStart(handle);
}
int Stop(void* handle) {
    return sceAvPlayerStop(handle);
}
int Pause(void* handle) {
    return sceAvPlayerPause(handle);
}
int Resume(void* handle) {
    return sceAvPlayerResume(handle);
}
int Close(void* handle) {
    return sceAvPlayerClose(handle);
}
int SetLooping(void* handle, int loop) {
    return sceAvPlayerSetLooping(handle, loop);
}
int SetAvSyncMode(void* handle, u32 mode) {
    return sceAvPlayerSetAvSyncMode(handle, mode);
}
int JumpToTime(void* handle, u64 time) {
    return sceAvPlayerJumpToTime(handle, time);
}
int SetTrickSpeed(void* handle, int speed) {
    return sceAvPlayerSetTrickSpeed(handle, speed);
}
int IsActive(void* handle) {
    // Keeps the low byte of the answer. Under the x86-64 calling convention a function returning a
    // one-byte bool need not set the upper bits of the register, so 0x7F001 read as an int must
    // still count as 1. The result lies between 0 and 255, so a negative code would not survive:
    // -1 becomes 255.
    return sceAvPlayerIsActive(handle) & 0xFF;
}
// The full 64 bits are returned, without the mask used in IsActive.
u64 CurrentTime(void* handle) {
    return sceAvPlayerCurrentTime(handle);
}
int GetVideoData(void* handle, void* info) {
    // Masked like IsActive, so that stray upper bits cannot turn a false answer into a non-zero
    // one.
    return sceAvPlayerGetVideoData(handle, info) & 0xFF;
}
int GetVideoDataEx(void* handle, void* info) {
    return sceAvPlayerGetVideoDataEx(handle, info) & 0xFF;
}
int GetAudioData(void* handle, void* info) {
    return sceAvPlayerGetAudioData(handle, info) & 0xFF;
}

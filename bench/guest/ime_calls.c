// The game's side of the IME benchmark: its own text buffer, work area and event handler, and
// its calls to open and update, each an import bound by NID.
extern void sceImeParamInit(void* param);
extern int sceImeOpen(const void* param, const void* extended);
extern int sceImeClose(void);
extern int sceImeUpdate(void (*handler)(void*, const void*));

#include "../../tests/guest/guest_ime.h"

static unsigned short text[64];
static unsigned int work[20480 / 4];
static long seen;

// Reads the event as a game would.
static void on_event(void* arg, const void* raw) {
    const struct ImeEvent* event = raw;
    seen += event->param.caret_move + (long)arg;
}

void* bench_handler(void) {
    return (void*)on_event;
}

long bench_seen(void) {
    return seen;
}

int bench_open(void) {
    struct ImeParam param;
    sceImeParamInit(&param);
    param.user_id = 1;
    param.max_text_length = 16;
    param.input_text_buffer = text;
    param.work = work;
    param.arg = 0;
    param.handler = on_event;
    return sceImeOpen(&param, 0);
}

int bench_update(void) {
    return sceImeUpdate(on_event);
}

int bench_close(void) {
    return sceImeClose();
}

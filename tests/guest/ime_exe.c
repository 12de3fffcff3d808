// Guest code opening the on-screen IME through the exports it imports, as a game does: its own
// text buffer, work area and event handler, which reports every event it receives.
#include "guest_ime.h"

// Each function that is not static makes a few IME calls and reports their answers through
// testReport in a fixed order, so the host can compare the sequence. They share the text buffer
// and the work area, so open_ime has to run before the calls that need an open IME, and close_ime
// after them. The reports of on_event fall wherever the library calls it.
extern int testReport(long value);
extern void testFinish(int code);
extern void sceImeParamInit(void* param);
extern int sceImeOpen(const void* param, const void* extended);
extern int sceImeClose(void);
extern int sceImeUpdate(void (*handler)(void*, const void*));
extern int sceImeSetText(const unsigned short* text, unsigned length);
extern int sceImeSetCaret(const void* caret);
extern int sceImeSetTextGeometry(unsigned mode, const void* geometry);
extern int sceImeKeyboardOpen(int user_id, const void* param);
extern int sceImeKeyboardClose(int user_id);
extern int sceImeKeyboardGetResourceId(int user_id, void* ids);
extern int sceImeVshOpen(void);

struct KeyboardParam {
    unsigned option;
    unsigned char reserved1[4];
    void* arg;
    void (*handler)(void*, const void*);
    unsigned char reserved2[8];
};

static unsigned short text[32];
// 20480 bytes, given as 5120 ints. on_event compares an event's text pointer with the start of
// this array.
static unsigned int work[20480 / 4];
static long events;

static void on_event(void* arg, const void* raw) {
    const struct ImeEvent* event = raw;
    ++events;
    // The offset marks where an event starts among the reports: id 2 gives 1002, then its payload.
    testReport(1000 + event->id);
    switch (event->id) {
    case 0:
        testReport((long)event->param.rect.x);
        testReport((long)event->param.rect.y);
        testReport(event->param.rect.width);
        testReport(event->param.rect.height);
        break;
    case 1:
        testReport(event->param.text.caret_index);
        testReport(event->param.text.area[0].index);
        testReport(event->param.text.area[0].length);
        break;
    case 2:
        testReport(event->param.caret_move);
        break;
    default:
        testReport(event->param.text.caret_index);
        testReport(event->param.text.str == (unsigned short*)work);
        break;
    }
    (void)arg;
}

void open_ime(void) {
    struct ImeParam param;
    // The local starts out uninitialised, so this comes before the assignments; the fields not
    // assigned below keep what it leaves.
    sceImeParamInit(&param);
    param.user_id = 1;
    param.max_text_length = 8;
    param.input_text_buffer = text;
    param.posx = 100.0f;
    param.posy = 200.0f;
    param.work = work;
    param.arg = &events;
    param.handler = on_event;
    testReport(sceImeOpen(&param, 0));
    // Opens again without a close in between, to report how a second open is answered.
    testReport(sceImeOpen(&param, 0));
}

void update(void) {
    testReport(sceImeUpdate(on_event));
}

// The text as the game's buffer holds it, unit by unit up to the 0.
void report_text(void) {
    for (int i = 0; i < 32 && text[i] != 0; ++i) {
        testReport(text[i]);
    }
}

void set_text_and_caret(void) {
    static const unsigned short hello[] = {'h', 'e', 'l', 'l', 'o', 0};
    struct {
        unsigned char unread[12];
        // The index, 1, sits at byte 12, behind twelve zero bytes.
        unsigned index;
    } caret = {{0}, 1};
    struct {
        float x;
        float y;
    } geometry = {10.0f, 20.0f};
    testReport(sceImeSetText(hello, 5));
    testReport(sceImeSetCaret(&caret));
    testReport(sceImeSetTextGeometry(2, &geometry));
    // The same geometry with another mode, so that only the mode can make the two answers differ.
    testReport(sceImeSetTextGeometry(9, &geometry));
}

void keyboard(void) {
    struct KeyboardParam param = {0, {0}, 0, on_event, {0}};
    unsigned ids[6];
    testReport(sceImeKeyboardOpen(1, &param));
    testReport(sceImeKeyboardGetResourceId(1, ids));
    testReport(ids[0]);
    testReport(sceImeKeyboardClose(1));
    testReport(sceImeVshOpen());
}

void close_ime(void) {
    testReport(sceImeClose());
    // Closes a second time, then updates, to report what both calls answer once the IME is closed.
    testReport(sceImeClose());
    testReport(sceImeUpdate(on_event));
}

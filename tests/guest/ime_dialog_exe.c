// Guest code running the text-input dialog through its exports, as a game does: it opens the
// dialog over its own UTF-16 buffer with a text filter, polls the status and reads the result.
extern int testReport(long value);
extern int sceImeDialogInit(const void* param, const void* extended);
extern int sceImeDialogGetStatus(void);
extern int sceImeDialogGetResult(void* result);
extern int sceImeDialogTerm(void);
extern int sceImeDialogGetPanelSize(const void* param, unsigned* width, unsigned* height);

struct ImeDialogParam {
    int user_id;
    unsigned type;
    unsigned long supported_languages;
    unsigned enter_label;
    unsigned input_method;
    int (*filter)(unsigned short* out, unsigned* out_length, const unsigned short* in,
                  unsigned in_length);
    unsigned option;
    unsigned max_text_length;
    unsigned short* input_text_buffer;
    float posx;
    float posy;
    unsigned horizontal_alignment;
    unsigned vertical_alignment;
    const unsigned short* placeholder;
    const unsigned short* title;
    unsigned char reserved[16];
};

struct ImeDialogResult {
    unsigned endstatus;
    unsigned char reserved[12];
};

static unsigned short text[17];
static const unsigned short title[] = {'N', 'a', 'm', 'e', 0};
static struct ImeDialogParam param;
// Set while this code is inside one of the library's calls.
static volatile int calling;
static int filter_calls;
static int filter_calls_elsewhere;

// Turns every lower-case letter upper-case.
static int upper_case(unsigned short* out, unsigned* out_length, const unsigned short* in,
                      unsigned in_length) {
    ++filter_calls;
    if (!calling) {
        ++filter_calls_elsewhere;
    }
    for (unsigned i = 0; i < in_length; ++i) {
        out[i] = in[i] >= 'a' && in[i] <= 'z' ? in[i] - 32 : in[i];
    }
    *out_length = in_length;
    return 0;
}

void open_dialog(void) {
    text[0] = 'h';
    text[1] = 'i';
    text[2] = 0;
    param.user_id = 1;
    param.max_text_length = 16;
    param.input_text_buffer = text;
    param.title = title;
    param.filter = upper_case;
    unsigned width = 0;
    unsigned height = 0;
    testReport(sceImeDialogGetPanelSize(&param, &width, &height));
    testReport(width);
    testReport(height);
    calling = 1;
    testReport(sceImeDialogInit(&param, 0));
    testReport(sceImeDialogInit(&param, 0));
    calling = 0;
}

void poll(void) {
    calling = 1;
    testReport(sceImeDialogGetStatus());
    calling = 0;
}

// The result, the text the game's buffer holds (each unit, then -1), and the filter's calls.
void finish(void) {
    struct ImeDialogResult result = {0, {0}};
    calling = 1;
    testReport(sceImeDialogGetResult(&result));
    testReport(result.endstatus);
    testReport(sceImeDialogTerm());
    calling = 0;
    for (int i = 0; i < 17 && text[i] != 0; ++i) {
        testReport(text[i]);
    }
    testReport(-1);
    testReport(filter_calls > 0);
    testReport(filter_calls_elsewhere);
    filter_calls = 0;
}

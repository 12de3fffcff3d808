// The stand-in game's System Menu: OPTIONS opens it over the world, with three rows of its own,
// the first one highlighted. Each frame the menu places its rows until that is done and runs its
// update with the frame's input, then updates its first row's element; the game functions that
// the port's pages call on it are the small ones below, each doing what the page relies on: the
// widgets' elements with their movie objects and text fields, the load requests and their
// completion, the highlight, the sub-page switch and the page transitions (none take frames
// here). A text field asks the game's text lookup for its record when it gets an id, and the
// stand-in writes the text it got to its output. OPTIONS on the menu's list (or the close the
// page asks for) closes it. Each row on screen is a plain quad through the HUD's quad item: on
// the list the menu's rows and the widget shown below them, on the detail page the five widgets
// shown after it; the highlighted one orange. A widget's label is drawn over its quad as the
// HUD's texts are, through a text mesh of the game's table: on the list the title its movie was
// given, on the page the text its label field got.

// The game function at `address` is the function named, reached through a jump the release
// generator puts there.
#define GAME_FUNCTION(address, function)

enum {
    MenuCurrent = 0x1EEE210,
    MenuInputObject = 0x1EEE178,
    MenuScreen = 0x1EEEB70,
    MenuHeapObject = 0x1CDF970,
    MenuWidgetClass = 0x1AE7D40,
    MenuConfirmBit = 0x1C81B70,
    MenuCancelBit = 0x1C81B74,
    MenuDialogObject = 0x1EED678,
    MenuPlaceRows = 0x130EBD0,
    MenuUpdate = 0x13124C0,
    MenuClose = 0x130D290,
    MenuElementUpdate = 0x1395B50,
    MenuTextLookup = 0x15165C0,
    // The name of the movie parameter that carries a widget's title.
    MenuTextName = 0x18F7194,
    // Element ids of the menu's layout: the row the port's row takes the place of, the two
    // anchors its page rows lie between and the page's header.
    MenuRowElement = 0xD3D074C0,
    MenuFirstAnchor = 0xD9D07E32,
    MenuSecondAnchor = 0xD8D07C9F,
    MenuHeaderElement = 0x75AAFD08,
    MenuLayoutElements = 4,
    MenuEntryBytes = 224,
    MenuRows = 3,
    // Elements and their movies: six page widgets at a time, with room to spare.
    MenuElements = 16,
    MenuRequests = 32,
    // A movie (and the menu's layout) keeps its children at +0x200, two per element index.
    MenuChildrenAt = 0x200,
    MenuChildBytes = 0x40,
    MenuObjectBytes = 0x600,
    // The page rows' value and label elements, as a row's movie lists them.
    MenuValueIndex = 3,
    MenuLabelIndex = 4,
    // Where a text field keeps the record the lookup gave it.
    MenuFieldRecord = 0x28,
    // The labels: the game's mesh table from this entry on, in white, left in the row and
    // centred on its height, each texel at most as large as the HUD's and the whole label
    // within the row's room.
    MenuLabelMeshes = 2,
    MenuLabelLeft = 580,
    MenuLabelRoom = 760,
    MenuLabelAdvance = 6,
    MenuLabelSpan = 7,
    // The game's button words: confirm and cancel by their bit numbers, the directions and the
    // button that closes the whole pause menu.
    MenuConfirm = 5,
    MenuCancel = 6,
    GameUp = 0x400,
    GameRight = 0x800,
    GameDown = 0x1000,
    GameLeft = 0x2000,
    GameCloseAll = 0x4000,
    PadOptions = 0x08,
    PadRight = 0x20,
    PadDown = 0x40,
    PadLeft = 0x80,
    // The controller's states: 2 takes the list's input, 5 closes the menu.
    ControllerList = 2,
    ControllerClosing = 5,
};

struct SystemMenu {
    int open;
    int placed;
    u32 buttons;
    int elements_used;
    int requests_used;
    u8 object[0x200] __attribute__((aligned(16)));
    u8 layout[MenuObjectBytes] __attribute__((aligned(16)));
    u8 layout_elements[MenuLayoutElements][0x20] __attribute__((aligned(16)));
    u64 layout_list[MenuLayoutElements];
    u8 entries[MenuLayoutElements][MenuEntryBytes] __attribute__((aligned(16)));
    u8 rows[MenuRows][0x48] __attribute__((aligned(16)));
    u8 row_elements[MenuRows][0x40] __attribute__((aligned(16)));
    u64 row_list[MenuRows];
    u8 controller[0x40] __attribute__((aligned(16)));
    u8 input[0x100] __attribute__((aligned(16)));
    u8 pad[0x200] __attribute__((aligned(16)));
    u8 elements[MenuElements][0x40] __attribute__((aligned(16)));
    u8 movies[MenuElements][MenuObjectBytes] __attribute__((aligned(16)));
    u8 requests[MenuRequests][32] __attribute__((aligned(16)));
    u8 screen[64];
    u8 heap[64];
    u8 widget_class[64];
    u8 dialog[64];
    // The template record the text lookup answers with: an empty text.
    u8 text_context[32] __attribute__((aligned(16)));
    // The widgets the game was asked to show, in order, and a quad item for each row drawn.
    u8* shown[6];
    int shown_count;
    struct UiVertex quads[MenuRows + 6][4];
    u8 items[MenuRows + 6][ItemBytes] __attribute__((aligned(64)));
    // The text record each movie was given as its title, and each row's label mesh and item.
    const u8* titles[MenuElements];
    struct UiText labels[MenuRows + 6];
    u8 label_items[MenuRows + 6][ItemBytes] __attribute__((aligned(64)));
};

static struct SystemMenu menu;

static void PutU32(u8* object, u64 offset, u32 value) {
    *(u32*)(object + offset) = value;
}

static void PutFloat(u8* object, u64 offset, float value) {
    *(float*)(object + offset) = value;
}

static void PutPointer(u8* object, u64 offset, const void* value) {
    *(const void**)(object + offset) = value;
}

// ---- The game functions the page calls ---------------------------------------------------------

GAME_FUNCTION(0x17F56F0, GameTakeBlock)
__attribute__((used)) s32 GameTakeBlock(void* heap, void** block, u64 size, u64 alignment) {
    (void)heap;
    (void)size;
    (void)alignment;
    *block = menu.requests[menu.requests_used++ % MenuRequests];
    return 0;
}

GAME_FUNCTION(0x17F56B0, GameFreeBlock)
__attribute__((used)) void GameFreeBlock(void* heap, void* block) {
    (void)heap;
    (void)block;
}

// An element of its own with its movie object, which lists the value and label elements.
GAME_FUNCTION(0x1394DF0, GameCreateElement)
__attribute__((used)) void GameCreateElement(void** slot) {
    const int n = menu.elements_used++ % MenuElements;
    u8* element = menu.elements[n];
    u8* movie = menu.movies[n];
    for (int i = 0; i < MenuObjectBytes; ++i) {
        movie[i] = 0;
    }
    menu.titles[n] = 0;
    PutPointer(element, 0, movie);
    PutU32(movie, 0xC0, MenuValueIndex);
    PutU32(movie, 0xC4, MenuLabelIndex);
    *slot = element;
}

typedef const u8* (*TextLookup)(const void* context, const char* id);

// A movie's parameters lie 8 bytes into it; its title is looked up as the game's movie would.
GAME_FUNCTION(0x13DB4A0, GameSetParameter)
__attribute__((used)) void GameSetParameter(void* parameters, const char* name, const char* id) {
    const long at = (u8*)parameters - 8 - menu.movies[0];
    if (name != (const char*)Place(MenuTextName) || id == 0 || at < 0 ||
        at % MenuObjectBytes != 0 || at / MenuObjectBytes >= MenuElements) {
        return;
    }
    menu.titles[at / MenuObjectBytes] = ((TextLookup)Place(MenuTextLookup))(menu.text_context, id);
}

GAME_FUNCTION(0x13DB1A0, GameSetParameterValue)
__attribute__((used)) void GameSetParameterValue(void* parameters, const char* name, float value) {
    (void)parameters;
    (void)name;
    (void)value;
}

// The stand-in has every resource at hand: it keeps no hold on the request.
GAME_FUNCTION(0x13E10F0, GameLinkRequest)
__attribute__((used)) void GameLinkRequest(void* request, void* element, const char* name) {
    (void)request;
    (void)element;
    (void)name;
}

GAME_FUNCTION(0x1716410, GameSetUpAnimation)
__attribute__((used)) void GameSetUpAnimation(void* block, s32 track) {
    (void)block;
    (void)track;
}

GAME_FUNCTION(0x1306FD0, GameLoadComplete)
__attribute__((used)) void GameLoadComplete(u8* widget) {
    PutU32(widget, 0x38, 2);
}

GAME_FUNCTION(0x1313390, GameSliderLoaded)
__attribute__((used)) void GameSliderLoaded(u8* row) {
    PutU32(row, 0x38, 2);
}

GAME_FUNCTION(0x1313650, GameSliderGiveBack)
__attribute__((used)) void GameSliderGiveBack(void* row) {
    (void)row;
}

GAME_FUNCTION(0x1307790, GamePlayAnimation)
__attribute__((used)) void GamePlayAnimation(void* widget, s32 animation) {
    (void)widget;
    (void)animation;
}

GAME_FUNCTION(0x1307C20, GameHighlight)
__attribute__((used)) void GameHighlight(u8* widget, u8 on) {
    widget[0x3D] = on;
}

GAME_FUNCTION(0x1307660, GameReleaseWidget)
__attribute__((used)) void GameReleaseWidget(void* widget) {
    (void)widget;
}

GAME_FUNCTION(0x1307BC0, GameShowWidget)
__attribute__((used)) void GameShowWidget(u8* widget, s32 shown, u64 laid) {
    (void)shown;
    (void)laid;
    for (int i = 0; i < menu.shown_count; ++i) {
        if (menu.shown[i] == widget) {
            return;
        }
    }
    if (menu.shown_count < 6) {
        menu.shown[menu.shown_count++] = widget;
    }
}

GAME_FUNCTION(0x13DF9D0, GameLayOut)
__attribute__((used)) u64 GameLayOut(void* element, void* screen, s32 x, s32 width, s32 height) {
    (void)element;
    (void)screen;
    (void)x;
    (void)width;
    (void)height;
    return 1;
}

// A child of a movie's (or the layout's) element; its text field lies 8 bytes in.
GAME_FUNCTION(0x13967A0, GameFindChild)
__attribute__((used)) void* GameFindChild(u8* layout, u32 element, s32 child) {
    const u32 slot = (element % 8) * 2 + (u32)(child & 1);
    return layout + MenuChildrenAt + MenuChildBytes * slot;
}

static u32 TextLength(const char* text) {
    u32 n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Writes "release menu: <id> is <text>" for the record a text field got.
static void ReportText(const char* id, const u8* record) {
    char line[512];
    static const char head[] = "release menu: ";
    u32 n = 0;
    for (u32 i = 0; head[i] != 0; ++i) {
        line[n++] = head[i];
    }
    for (u32 i = 0; id[i] != 0 && n < 200; ++i) {
        line[n++] = id[i];
    }
    static const char is[] = " is ";
    for (u32 i = 0; is[i] != 0; ++i) {
        line[n++] = is[i];
    }
    const u32 bytes = record != 0 ? *(const unsigned short*)(record + 2) : 0;
    for (u32 i = 0; i < bytes && n < sizeof(line) - 2; ++i) {
        line[n++] = (char)record[28 + i];
    }
    line[n++] = '\n';
    line[n] = 0;
    sceKernelDebugOutText(0, line);
}

// The field asks the game's text lookup for the id's record, as the game's text fields do.
GAME_FUNCTION(0x1390FB0, GameSetTextId)
__attribute__((used)) void GameSetTextId(u8* field, const char* id) {
    const u8* record = ((TextLookup)Place(MenuTextLookup))(menu.text_context, id);
    PutPointer(field, MenuFieldRecord, record);
    if (id != 0 && TextLength(id) < 200) {
        ReportText(id, record);
    }
}

GAME_FUNCTION(0x1395160, GameUpdateElement)
__attribute__((used)) void GameUpdateElement(void* element) {
    (void)element;
}

// The page's transitions take no frames in the stand-in; leaving the detail page goes back to
// the list.
GAME_FUNCTION(0x1310BD0, GameTransition)
__attribute__((used)) u8 GameTransition(u8* system_menu, s32 direction) {
    if (direction == 1 && *(u32*)(system_menu + 0x10C) == 6) {
        PutU32(system_menu, 0x10C, 0);
    }
    return 0;
}

GAME_FUNCTION(0x13110E0, GameSwitchSubPage)
__attribute__((used)) void GameSwitchSubPage(u8* system_menu, s32 sub_page) {
    PutU32(system_menu, 0x10C, (u32)sub_page);
}

GAME_FUNCTION(0x12FCB30, GameCloseInput)
__attribute__((used)) void GameCloseInput(void* input, s32 how) {
    (void)input;
    (void)how;
}

GAME_FUNCTION(0x14E0EA0, GamePlayCue)
__attribute__((used)) void GamePlayCue(u32 cue, u32 channel, float volume) {
    (void)cue;
    (void)channel;
    (void)volume;
}

// The message dialog answers at once.
GAME_FUNCTION(0x11E09B0, GameOpenDialog)
__attribute__((used)) void GameOpenDialog(const char* id, s32 kind, s32 value) {
    (void)kind;
    (void)value;
    const u8* none = 0;
    ReportText(id, none);
    PutU32(menu.dialog, 16, 0);
}

// Nothing laid out: the tip beside the selected row stays away.
GAME_FUNCTION(0x150BF70, GameFormatText)
__attribute__((used)) char* GameFormatText(void* style, const char* id, char* buffer, s32 size) {
    (void)style;
    (void)id;
    if (buffer != 0 && size > 0) {
        buffer[0] = 0;
    }
    return buffer;
}

// ---- The menu ----------------------------------------------------------------------------------

static void BuildMenuLayout(void) {
    static const u32 ids[MenuLayoutElements] = {MenuRowElement, MenuFirstAnchor, MenuSecondAnchor,
                                                MenuHeaderElement};
    for (int i = 0; i < MenuLayoutElements; ++i) {
        PutU32(menu.layout_elements[i], 0x14, ids[i]);
        menu.layout_list[i] = (u64)menu.layout_elements[i];
        PutFloat(menu.entries[i], 200, 1.0f);
    }
    // The anchors: the page rows lie on the line from the first to the second.
    PutFloat(menu.entries[1], 176, -2.0f);
    PutFloat(menu.entries[1], 180, 1.0f);
    PutFloat(menu.entries[2], 176, -2.0f);
    PutFloat(menu.entries[2], 180, 0.79f);
    PutU32(menu.layout, 0xC8, MenuLayoutElements);
    PutPointer(menu.layout, 0xF0, menu.layout_list);
    PutPointer(menu.layout, 0x100, menu.entries);
}

static void OpenMenu(void) {
    u8* const object = menu.object;
    for (u32 i = 0; i < sizeof(menu.object); ++i) {
        object[i] = 0;
    }
    BuildMenuLayout();
    PutPointer(object, 0, menu.layout);
    for (int i = 0; i < MenuRows; ++i) {
        u8* row = menu.rows[i];
        for (int k = 0; k < 0x48; ++k) {
            row[k] = 0;
        }
        PutFloat(row, 0x44, 0.25f * (float)(i + 1));
        PutPointer(row, 0x10, menu.row_elements[i]);
        row[0x3D] = i == 0;
        menu.row_list[i] = (u64)row;
    }
    PutPointer(object, 0xF0, &menu.row_list[0]);
    PutPointer(object, 0xF8, &menu.row_list[MenuRows]);
    PutU32(object, 0x130, 2);
    PutU32(menu.controller, 0x08, ControllerList);
    menu.controller[0x31] = 1;
    PutPointer(menu.input, 0xD0, menu.pad);
    *(void**)Place(MenuInputObject) = menu.input;
    *(void**)Place(MenuScreen) = menu.screen;
    *(void**)Place(MenuHeapObject) = menu.heap;
    *(void**)Place(MenuWidgetClass) = menu.widget_class;
    *(void**)Place(MenuDialogObject) = menu.dialog;
    *(u32*)Place(MenuConfirmBit) = MenuConfirm;
    *(u32*)Place(MenuCancelBit) = MenuCancel;
    PutU32(menu.dialog, 16, (u32)-1);
    *(void**)Place(MenuCurrent) = object;
    menu.open = 1;
    menu.placed = 0;
    sceKernelDebugOutText(0, "release menu: the System Menu is open\n");
}

// Row `n` of a column in the layout's middle, as a quad item of its own vertices.
static void DrawRow(int quad, int n, int highlighted, const float colour[4]) {
    const float left = 560.0f / 960.0f - 1.0f;
    const float right = 1360.0f / 960.0f - 1.0f;
    const float top = 1.0f - (300.0f + 90.0f * (float)n) / 540.0f;
    const float bottom = 1.0f - (370.0f + 90.0f * (float)n) / 540.0f;
    struct UiVertex* v = menu.quads[quad];
    UiPoint(&v[0], left, top, 0.0f, 0.0f);
    UiPoint(&v[1], right, top, 1.0f, 0.0f);
    UiPoint(&v[2], left, bottom, 0.0f, 1.0f);
    UiPoint(&v[3], right, bottom, 1.0f, 1.0f);
    u8* list = Place(QuadStreams);
    *(u16*)list = 3;
    PutStreams(list + StreamListDescriptors, v, 4);
    static const float orange[4] = {1.0f, 0.5f, 0.05f, 1.0f};
    u8* item = menu.items[quad];
    *(u64*)item = (u64)Place(QuadItemTable);
    SetFloats(item + QuadColour, highlighted ? orange : colour, 4);
    ((DrawItem)Place(DrawItemCall))(item, 1.0f);
}

static u8* MovieOf(const u8* widget) {
    const u8* element = *(u8* const*)(widget + 0x10);
    return element != 0 ? *(u8* const*)element : 0;
}

static const u8* TitleOf(const u8* widget) {
    const u8* movie = MovieOf(widget);
    const long at = movie - menu.movies[0];
    return movie != 0 && at >= 0 && at / MenuObjectBytes < MenuElements
               ? menu.titles[at / MenuObjectBytes]
               : 0;
}

static const u8* LabelOf(const u8* widget) {
    u8* movie = MovieOf(widget);
    if (movie == 0) {
        return 0;
    }
    const u8* field = (const u8*)GameFindChild(movie, MenuLabelIndex, 0) + 8;
    return *(const u8* const*)(field + MenuFieldRecord);
}

// The text of a record over row `n`, through mesh and item `quad` of the labels.
static void DrawLabel(int quad, int n, const u8* record) {
    if (record == 0) {
        return;
    }
    const int bytes = *(const unsigned short*)(record + 2);
    const int count = bytes < MaxGlyphs ? bytes : MaxGlyphs;
    if (count == 0) {
        return;
    }
    const float fit = (float)MenuLabelRoom / (float)(MenuLabelAdvance * count);
    const float texel = fit < HudTexel ? fit : HudTexel;
    MakeText(&menu.labels[quad], MenuLabelMeshes + quad, (const char*)(record + 28), count, texel,
             MenuLabelAdvance, MenuLabelSpan);
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float top = 300.0f + 90.0f * (float)n + (70.0f - texel * FontRows) / 2.0f;
    u8* item = menu.label_items[quad];
    TextItemAt(item, MenuLabelMeshes + quad, MenuLabelLeft, top, white);
    ((DrawItem)Place(DrawItemCall))(item, 1.0f);
}

// The rows on screen: the list's rows and the port's row under them, or the page's five rows;
// each widget with its label.
static void DrawMenu(void) {
    static const float grey[4] = {0.3f, 0.3f, 0.35f, 1.0f};
    static const float teal[4] = {0.1f, 0.5f, 0.55f, 1.0f};
    int quad = 0;
    if (*(u32*)(menu.object + 0x10C) == 6) {
        for (int i = 1; i < menu.shown_count; ++i, ++quad) {
            DrawRow(quad, i - 1, menu.shown[i][0x3D] != 0, grey);
            DrawLabel(quad, i - 1, LabelOf(menu.shown[i]));
        }
    } else {
        for (int i = 0; i < MenuRows; ++i, ++quad) {
            DrawRow(quad, i, menu.rows[i][0x3D] != 0, grey);
        }
        if (menu.shown_count > 0) {
            DrawRow(quad, MenuRows, menu.shown[0][0x3D] != 0, teal);
            DrawLabel(quad, MenuRows, TitleOf(menu.shown[0]));
        }
    }
    // The HUD's button keeps its panel.
    PutStreams(Place(QuadStreams) + StreamListDescriptors, ui.panel, 4);
}

static void CloseSystemMenu(void) {
    typedef u64 (*MenuFunction)(void* system_menu);
    ((MenuFunction)Place(MenuClose))(menu.object);
    *(void**)Place(MenuCurrent) = 0;
    menu.open = 0;
    menu.elements_used = 0;
    menu.shown_count = 0;
    sceKernelDebugOutText(0, "release menu: the System Menu is closed\n");
}

// The console's pad buttons in the game's button words.
static u32 GameWord(u32 pad) {
    u32 word = 0;
    word |= (pad & PadUp) != 0 ? GameUp : 0;
    word |= (pad & PadRight) != 0 ? GameRight : 0;
    word |= (pad & PadDown) != 0 ? GameDown : 0;
    word |= (pad & PadLeft) != 0 ? GameLeft : 0;
    word |= (pad & PadCross) != 0 ? 1u << MenuConfirm : 0;
    word |= (pad & PadCircle) != 0 ? 1u << MenuCancel : 0;
    word |= (pad & PadOptions) != 0 ? GameCloseAll : 0;
    return word;
}

// Before photo mode's frame: true while the menu is open, which then takes the pad.
static int MenuFrame(void) {
    u32 state[30] = {0};
    u32 now = 0;
    if (photo.pad >= 0 && scePadReadState(photo.pad, state) == 0) {
        now = state[0];
    }
    const u32 pressed = now & ~menu.buttons;
    menu.buttons = now;
    if (!menu.open) {
        if ((pressed & PadOptions) == 0) {
            return 0;
        }
        OpenMenu();
        photo.buttons = now;
        return 1;
    }
    const u32 held = GameWord(now);
    const u32 edges = GameWord(pressed);
    PutU32(menu.pad, 0x08, edges);
    PutU32(menu.pad, 0x0C, held);
    PutU32(menu.pad, 0x80, edges);
    menu.pad[0x18C] = 1;
    // The controller is back at its list a frame after the page returned to it.
    if (*(u32*)(menu.controller + 0x08) == 0) {
        PutU32(menu.controller, 0x08, ControllerList);
    }
    typedef u64 (*MenuFunction)(void* object);
    if (!menu.placed && ((MenuFunction)Place(MenuPlaceRows))(menu.object) != 0) {
        menu.placed = 1;
    }
    ((MenuFunction)Place(MenuUpdate))(menu.controller);
    typedef void (*ElementFunction)(void* element, u64 value);
    ((ElementFunction)Place(MenuElementUpdate))(menu.row_elements[0], 0);
    const u32 state_now = *(u32*)(menu.controller + 0x08);
    const int on_list = state_now == ControllerList && *(u32*)(menu.object + 0x10C) == 0;
    if (state_now == ControllerClosing || (on_list && (pressed & PadOptions) != 0)) {
        CloseSystemMenu();
    } else {
        DrawMenu();
    }
    photo.buttons = now;
    return 1;
}

// The on-screen IME library on the host: the open refusals leave the work area alone, events
// reach the handler once and in order inside sceImeUpdate, a handler that closes, reopens or
// calls back in during the drain, text and caret from the game, the keyboard side, the state's
// limits and the export table.
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_ui.h"
#include "core/libraries/ime/sdk_version.h"
#include "core/loader/symbols_resolver.h"
#include "imgui/renderer/imgui_core.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::Ime;

using ImeTest::SdkVersion;

// The state shared between a test and the handler: the fixture passes its address as param.arg,
// and Record finds it again through the void pointer.
struct Recorder {
    // Events are stored by value, so tests can check them after sceImeUpdate has returned.
    // Pointers inside an event, such as param.text.str, still refer to the IME's own buffers.
    std::vector<OrbisImeEvent> events;
    // What the handler does on each event.
    void (*then)(Recorder&, const OrbisImeEvent&) = nullptr;
    // Counted before then runs, so a callback that tests for calls == 1 acts on the first event
    // and on no later one.
    int calls = 0;
};

// The event is stored and counted before then is called. A callback that re-enters sceImeUpdate
// therefore lands here again with the outer event already on record, and a second delivery would
// show up in calls.
void Record(void* arg, const OrbisImeEvent* event) {
    auto& recorder = *static_cast<Recorder*>(arg);
    recorder.events.push_back(*event);
    ++recorder.calls;
    if (recorder.then != nullptr) {
        recorder.then(recorder, *event);
    }
}

// Does nothing; it exists for its address, which differs from Record's, so tests can call
// sceImeUpdate with a handler that did not open the IME.
void Other(void*, const OrbisImeEvent*) {}

// Prepares an open request that sceImeOpen accepts as it stands. Each test then changes just the
// field it is about, and the library's global state is reset on both sides of the test.
class ImeLibrary : public ::Test::LoggedTest {
protected:
    // sceImeParamInit has to run before the assignments, which then fill in the fields an open
    // needs. The library is reset first, so a panel left by an earlier test cannot answer Busy.
    void SetUp() override {
        LoggedTest::SetUp();
        ResetForTests();
        sceImeParamInit(&param);
        param.user_id = 1;
        param.maxTextLength = 16;
        param.inputTextBuffer = text;
        param.posx = 100.0f;
        param.posy = 200.0f;
        param.work = work;
        param.arg = &recorder;
        param.handler = Record;
        // The pattern is what WorkUntouched looks for, so a write made by a refused open becomes
        // visible.
        std::memset(work, 0xAB, sizeof(work));
    }
    // Several tests end with the IME still open. The reset closes it, and the check after it
    // proves that the gamepad capture went with it, so the order of the two matters.
    void TearDown() override {
        ResetForTests();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
        LoggedTest::TearDown();
    }
    // Meaningful only between the fill with 0xAB bytes and a successful open, since an open clears
    // the work area. Four such bytes read as one 0xABABABAB word.
    bool WorkUntouched() const {
        for (std::uint32_t word : work) {
            if (word != 0xABABABABu) {
                return false;
            }
        }
        return true;
    }
    // The SDK version the tests run under by default. A test that needs an older one declares its
    // own SdkVersion in the scope concerned.
    SdkVersion sdk{0x4508101};
    OrbisImeParam param{};
    char16_t text[64]{};
    // The 256 extra words give 1024 bytes beyond ImeWorkSize, so the overlap cases can move the
    // work pointer up by 96 bytes and still have a full work area inside the array.
    alignas(8) std::uint32_t work[ImeWorkSize / 4 + 256]{};
    // A test may assign a fresh Recorder in the middle: the object keeps its address, so param.arg
    // stays valid.
    Recorder recorder;
};

// Runs a table of bad requests, each a small change to the fixture's valid one, and checks the
// code, the log message, the work area and the panel after each refusal.
TEST_F(ImeLibrary, RefusalsKeepTheWorkAreaAndLogTheirReason) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture. The fixture's text and work
        // arrays are handed in as arguments instead.
        void (*change)(OrbisImeParam&, char16_t*, std::uint32_t*);
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"type", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.type = 5; },
         ImeError::InvalidType, "Invalid type: 5"},
        {"enter", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.enter_label = 4; },
         ImeError::InvalidEnterLabel, "Invalid enter_label: 4"},
        {"both",
         [](OrbisImeParam& p, char16_t*, std::uint32_t*) {
             // 0x5 is bits 0x1 and 0x4 together. Type 4 with bit 0x1 would also meet the next
             // row's refusal, so the expected message shows that the pair of options is checked
             // first.
             p.option = 0x5;
             p.type = 4;
         },
         ImeError::InvalidParam, "MULTILINE + PASSWORD"},
        {"multi",
         [](OrbisImeParam& p, char16_t*, std::uint32_t*) {
             // Bit 0x1 alone, which leaves the type as the only reason to refuse.
             p.option = 1;
             p.type = 4;
         },
         ImeError::InvalidParam, "MULTILINE requires type Default or BasicLatin, got 4"},
        {"length0", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.maxTextLength = 0; },
         ImeError::InvalidMaxTextLength, "Invalid maxTextLength: 0"},
        {"length", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.maxTextLength = 2049; },
         ImeError::InvalidMaxTextLength, "Invalid maxTextLength: 2049"},
        {"posx", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.posx = 1920.0f; },
         ImeError::InvalidPosX, "Invalid posx: 1920"},
        {"user", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.user_id = -1; },
         ImeError::InvalidUserId, "Invalid user_id: -1"},
        {"handler", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.handler = nullptr; },
         ImeError::InvalidHandler, "Invalid handler: NULL"},
        {"align",
         [](OrbisImeParam& p, char16_t*, std::uint32_t* w) {
             // The array is aligned to 8 bytes, so two bytes further on is not even a multiple of
             // four.
             p.work = reinterpret_cast<char*>(w) + 2;
         },
         ImeError::InvalidWork, "Invalid work alignment"},
        {"reserved", [](OrbisImeParam& p, char16_t*, std::uint32_t*) { p.reserved[7] = 1; },
         ImeError::InvalidReservedValue, "Invalid reserved: not zeroed"},
        {"overlap",
         [](OrbisImeParam& p, char16_t*, std::uint32_t* w) {
             // The text's extent is 17 + 31 units: a work area four bytes short of its end.
             p.maxTextLength = 17;
             p.inputTextBuffer = reinterpret_cast<char16_t*>(w);
             // The text covers bytes 0 to 95 and the work area starts at byte 92, so they share
             // four bytes. 92 is still a multiple of four, which keeps this case apart from the
             // misaligned one.
             p.work = reinterpret_cast<char*>(w) + 2 * (17 + 31) - 4;
         },
         ImeError::InvalidParam, "Invalid overlap between inputTextBuffer and work"},
        {"newline",
         [](OrbisImeParam&, char16_t* t, std::uint32_t*) {
             t[0] = u'a';
             // The line feed is the second unit, so the check has to look beyond the first
             // character.
             t[1] = u'\n';
         },
         ImeError::InvalidText, "Invalid initial inputTextBuffer content"},
        {"surrogate", [](OrbisImeParam&, char16_t* t, std::uint32_t*) { t[0] = 0xD83D; },
         ImeError::InvalidText, "Invalid initial inputTextBuffer content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh copy of the request and from refilled arrays, since some
        // rows write into text and would otherwise spoil the rows after them.
        OrbisImeParam p = param;
        std::memset(text, 0, sizeof(text));
        std::memset(work, 0xAB, sizeof(work));
        // Must come after the two fills, which would wipe out the text a row has just written.
        c.change(p, text, work);
        EXPECT_EQ(sceImeOpen(&p, nullptr), c.code);
        EXPECT_TRUE(LoggedContains(c.message)) << c.message;
        // The overlap case puts the text in the work area itself: only the rest is compared.
        if (std::string(c.name) != "overlap") {
            EXPECT_TRUE(WorkUntouched());
        }
        EXPECT_FALSE(PanelShownForTests());
    }
    EXPECT_EQ(sceImeOpen(nullptr, nullptr), ImeError::InvalidAddress);
    // After all the refusals no handler is registered, so none of them left the IME half open.
    EXPECT_EQ(sceImeUpdate(Record), ImeError::NotOpened);

    // Right behind the text's extent the work area is accepted.
    OrbisImeParam p = param;
    // The text now lies inside this array, and 0xABAB units would count as text without an end.
    // Zeros make it an empty string.
    std::memset(work, 0, sizeof(work));
    p.maxTextLength = 17;
    p.inputTextBuffer = reinterpret_cast<char16_t*>(work);
    // 2 * (17 + 31) is 96, the first byte after the text's bytes 0 to 95: touching is allowed,
    // sharing is not.
    p.work = reinterpret_cast<char*>(work) + 2 * (17 + 31);
    EXPECT_EQ(sceImeOpen(&p, nullptr), 0);
    EXPECT_EQ(sceImeClose(), 0);
    EXPECT_TRUE(LoggedContains("sceImeUpdate called with no active handler"));
}

// Passes an address that is not null but has no memory behind it. The calls have to detect this
// before reading or writing, as an access would end the whole test program.
TEST_F(ImeLibrary, UnmappedGuestMemoryIsRefusedLikeNull) {
    // A hole in the address space: mapped, then given back.
    void* hole =
        mmap(nullptr, 2 * ImeWorkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    // Only the address is kept. The checks below hold as long as nothing else is mapped into this
    // range in the meantime.
    munmap(hole, 2 * ImeWorkSize);
    OrbisImeParam p = param;
    p.inputTextBuffer = static_cast<char16_t*>(hole);
    EXPECT_EQ(sceImeOpen(&p, nullptr), ImeError::InvalidInputTextBuffer);
    // Restores the good text pointer, so the work area is the only bad one.
    p = param;
    p.work = hole;
    EXPECT_EQ(sceImeOpen(&p, nullptr), ImeError::InvalidWork);
    EXPECT_EQ(sceImeOpen(static_cast<OrbisImeParam*>(hole), nullptr), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeOpen(&param, static_cast<OrbisImeParamExtended*>(hole)),
              ImeError::InvalidAddress);
    EXPECT_TRUE(WorkUntouched());

    // The setters answer NotOpened without an open IME, so it has to be open before their address
    // check can be seen.
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    EXPECT_EQ(sceImeSetText(static_cast<const char16_t*>(hole), 4), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeSetCaret(static_cast<const OrbisImeCaret*>(hole)), ImeError::InvalidAddress);
    const OrbisImeTextGeometry* geometry = static_cast<const OrbisImeTextGeometry*>(hole);
    EXPECT_EQ(sceImeSetTextGeometry(2, geometry), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeKeyboardGetResourceId(1, static_cast<OrbisImeKeyboardResourceIdArray*>(hole)),
              ImeError::InvalidAddress);
    EXPECT_EQ(sceImeKeyboardOpen(1, static_cast<const OrbisImeKeyboardParam*>(hole)),
              ImeError::InvalidAddress);
    // This call answers 0 even for the hole, the same as the keyboard test expects for a null
    // pointer.
    EXPECT_EQ(sceImeKeyboardGetInfo(0, static_cast<OrbisImeKeyboardInfo*>(hole)), 0);
}

// Follows one open through its life: panel and capture appear, the Open event is delivered once,
// and closing takes both away again.
TEST_F(ImeLibrary, OpenQueuesTheOpenEventWithThePanelRectangle) {
    text[0] = u'h';
    text[1] = u'i';
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    // The fixture filled the area with 0xAB, so a zero here was written by the open.
    EXPECT_EQ(work[0], 0u) << "the work area is cleared";
    EXPECT_TRUE(PanelShownForTests());
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    // A second open is refused while the first is active, even with the same request.
    EXPECT_EQ(sceImeOpen(&param, nullptr), ImeError::Busy);

    EXPECT_EQ(sceImeUpdate(Record), 0);
    ASSERT_EQ(recorder.events.size(), 1u);
    // Refers into the vector, so it must not be used after another event has been recorded.
    const OrbisImeRect& rect = recorder.events[0].param.rect;
    EXPECT_EQ(recorder.events[0].id, OrbisImeEventId::Open);
    // The position comes from posx and posy in the request, while the request sets no size for the
    // panel.
    EXPECT_EQ(rect.x, 100.0f);
    EXPECT_EQ(rect.y, 200.0f);
    EXPECT_EQ(rect.width, 793u);
    EXPECT_EQ(rect.height, 408u);
    // An empty queue is no error: the update returns 0 and does not call the handler.
    EXPECT_EQ(sceImeUpdate(Record), 0);
    EXPECT_EQ(recorder.events.size(), 1u) << "each event once";
    // Under the fixture's SDK version a handler other than the registered one is treated as if
    // nothing were open.
    EXPECT_EQ(sceImeUpdate(Other), ImeError::NotOpened);

    EXPECT_EQ(sceImeClose(), 0);
    EXPECT_FALSE(PanelShownForTests());
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(sceImeClose(), ImeError::NotOpened);
    EXPECT_TRUE(LoggedContains("No IME handler is open"));
}

TEST_F(ImeLibrary, ADifferentHandlerIsRefusedOnlyFromSdk150) {
    SdkVersion old{0x1400000};
    param.user_id = 0;
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    // The call succeeds but must not consume the queue. If it did, Record would find nothing in
    // the next update.
    EXPECT_EQ(sceImeUpdate(Other), 0);
    EXPECT_EQ(sceImeUpdate(Record), 0);
    EXPECT_EQ(recorder.events.size(), 1u) << "the Open event waited for the IME's own handler";
}

TEST_F(ImeLibrary, AHandlerThatClosesDuringTheDrainEndsItWithoutTouchingTheOldState) {
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    // A weak pointer observes the state without keeping it alive. A shared one held here would
    // make the expiry check below fail.
    std::weak_ptr<ImeState> old = CurrentStateForTests();
    OrbisImeEvent caret{};
    caret.id = OrbisImeEventId::UpdateCaret;
    // With the Open event from sceImeOpen this makes three queued events, so a count of one
    // afterwards means that two were dropped.
    CurrentStateForTests()->QueueEvent(caret);
    CurrentStateForTests()->QueueEvent(caret);
    // Closing in the first callback drops the rest of the drain with the old state, which
    // lives until the drain is over.
    recorder.then = [](Recorder& r, const OrbisImeEvent&) {
        if (r.calls == 1) {
            EXPECT_EQ(sceImeClose(), 0);
        }
    };
    EXPECT_EQ(sceImeUpdate(Record), 0);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_TRUE(old.expired()) << "freed once the drain let go";

    // Close and reopen inside the handler: the new state's Open waits for the next update.
    recorder = Recorder{};
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    CurrentStateForTests()->QueueEvent(caret);
    // The callback cannot capture, so it reaches the request through a static. It is assigned in a
    // separate statement because a static initializer would run only the first time and keep an
    // old fixture's address.
    static OrbisImeParam* reopen = nullptr;
    reopen = &param;
    recorder.then = [](Recorder& r, const OrbisImeEvent&) {
        if (r.calls == 1) {
            EXPECT_EQ(sceImeClose(), 0);
            // Succeeds instead of answering Busy, because the close just before has already ended
            // the old IME although its drain is still running.
            EXPECT_EQ(sceImeOpen(reopen, nullptr), 0);
        }
    };
    EXPECT_EQ(sceImeUpdate(Record), 0);
    // Both the old caret event and the new Open event are held back: the first is dropped, the
    // second stays queued.
    EXPECT_EQ(recorder.calls, 1);
    recorder.then = nullptr;
    EXPECT_EQ(sceImeUpdate(Record), 0);
    ASSERT_EQ(recorder.calls, 2);
    // Had the old queue survived the reopening, the caret event would be here instead.
    EXPECT_EQ(recorder.events[1].id, OrbisImeEventId::Open);
}

TEST_F(ImeLibrary, AHandlerMayCallBackIntoTheLibrary) {
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    // Setting the text and updating again from inside the handler neither deadlocks nor
    // delivers an event twice.
    recorder.then = [](Recorder& r, const OrbisImeEvent&) {
        if (r.calls == 1) {
            EXPECT_EQ(sceImeSetText(u"xyz", 3), 0);
            // The nested update finds nothing to deliver, as the Open event left the queue before
            // its handler was called. Otherwise calls would reach 2.
            EXPECT_EQ(sceImeUpdate(Record), 0);
        }
    };
    EXPECT_EQ(sceImeUpdate(Record), 0);
    EXPECT_EQ(recorder.calls, 1);
}

TEST_F(ImeLibrary, ThePanelQueuesWhileTheGameHandlesAnEvent) {
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    // A handler that waits for the overlay (a flip, a present) while the overlay queues an
    // event: the queue must not be held for the handler.
    recorder.then = [](Recorder& r, const OrbisImeEvent&) {
        if (r.calls != 1) {
            return;
        }
        // The lambda copies this shared pointer, so the state outlives the push on the other
        // thread.
        std::shared_ptr<ImeState> state = CurrentStateForTests();
        // launch::async demands a real second thread; a deferred task would not run at the same
        // time as the handler. The future's destructor waits for the task, so the push is done
        // when the handler returns.
        auto pushed = std::async(std::launch::async, [state] {
            OrbisImeEvent caret{};
            caret.id = OrbisImeEventId::UpdateCaret;
            caret.param.caret_move = CaretTowardsEnd;
            state->QueueEvent(caret);
        });
        // The time limit turns a queue that is locked during the handler into a failed
        // expectation.
        EXPECT_EQ(pushed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    };
    EXPECT_EQ(sceImeUpdate(Record), 0);
    EXPECT_EQ(recorder.calls, 1) << "the new event waits for the next update";
    EXPECT_EQ(sceImeUpdate(Record), 0);
    ASSERT_EQ(recorder.calls, 2);
    EXPECT_EQ(recorder.events[1].id, OrbisImeEventId::UpdateCaret);
    EXPECT_EQ(recorder.events[1].param.caret_move, CaretTowardsEnd);
}

// Checks the ranges of the calls a game makes on an open IME, and that the same calls are refused
// after closing.
TEST_F(ImeLibrary, TextAndCaretFromTheGame) {
    text[0] = u'a';
    text[1] = u'b';
    ASSERT_EQ(sceImeOpen(&param, nullptr), 0);
    OrbisImeCaret caret{};
    // With the text "ab" the caret may stand at 0, 1 or 2, where 2 is behind the last character. 3
    // is the first index refused.
    caret.index = 2;
    EXPECT_EQ(sceImeSetCaret(&caret), 0) << "the length of the game's text";
    caret.index = 3;
    EXPECT_EQ(sceImeSetCaret(&caret), ImeError::InvalidParam);
    EXPECT_EQ(sceImeSetText(nullptr, 1), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeSetText(u"a\nb", 3), ImeError::InvalidText);
    // A well-formed surrogate pair, U+1F600. It is refused too, so the check is not limited to
    // lone surrogates.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(sceImeSetText(pair, 2), ImeError::InvalidText);
    EXPECT_EQ(sceImeSetText(u"", 0), 0) << "passed on from 1.56";
    {
        // Lives only in this block, so the older version covers just the one call.
        SdkVersion old{0x1500000};
        EXPECT_EQ(sceImeSetText(u"", 0), ImeError::InvalidParam);
    }
    OrbisImeTextGeometry geometry{10.0f, 10.0f};
    EXPECT_EQ(sceImeSetTextGeometry(2, &geometry), 0);
    EXPECT_EQ(sceImeSetTextGeometry(1, &geometry), ImeError::InvalidParam);
    // The same geometry passed with y at 10, so only the y coordinate can cause the refusal.
    geometry.y = 1080.0f;
    EXPECT_EQ(sceImeSetTextGeometry(3, &geometry), ImeError::InvalidParam);
    EXPECT_EQ(sceImeSetTextGeometry(3, nullptr), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeClose(), 0);
    EXPECT_EQ(sceImeSetText(u"a", 1), ImeError::NotOpened);
    // The caret still holds index 3, which was out of range before. The answer is NotOpened all
    // the same, so the open check comes first.
    EXPECT_EQ(sceImeSetCaret(&caret), ImeError::NotOpened);
}

// Builds the state directly, without the checks of sceImeOpen, to show which limits ImeState
// enforces by itself.
TEST(ImeState, LimitsAndCaret) {
    // 2099 characters and a terminator, so the text is longer than the limit of 2048 units.
    std::vector<char16_t> buffer(2100, u'x');
    buffer[2099] = 0;
    std::vector<char16_t> work(ImeWorkSize / 2);
    OrbisImeParam param{};
    param.maxTextLength = 5000;
    param.inputTextBuffer = buffer.data();
    param.work = work.data();
    ImeState state{&param, nullptr};
    EXPECT_EQ(state.max_text_length, 2048u);
    EXPECT_EQ(state.TextUnits(), 2048) << "the initial text stops at the limit";
    // Overwrites whatever the constructor left, so that every unit changed from here on comes from
    // WriteGameBuffers.
    std::fill(work.begin(), work.end(), u'#');
    state.WriteGameBuffers();
    EXPECT_EQ(work[2047], u'x');
    EXPECT_EQ(work[2048], 0);
    EXPECT_EQ(work[2049], u'#') << "at most 2049 units with the terminator";

    state.SetText(u"hello", 5);
    // Out of range positions are clamped here, -3 to 0 and 99 to the length 5, where
    // sceImeSetCaret refuses an index past the end.
    state.SetCaret(-3);
    EXPECT_EQ(state.caret, 0);
    state.SetCaret(99);
    EXPECT_EQ(state.caret, 5);
    state.SetCaret(3);
    state.SendEnterEvent();
    const std::vector<OrbisImeEvent> events = state.TakeEvents();
    // Just the Enter event: neither the constructor nor SetText and SetCaret put anything in this
    // queue.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::PressEnter);
    EXPECT_EQ(events[0].param.text.caret_index, 3u);
    EXPECT_EQ(events[0].param.text.area_num, 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].mode, 1u);
    // The one text area is empty and sits at the caret, index 3 with length 0.
    EXPECT_EQ(events[0].param.text.text_area[0].index, 3u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 0);
    // The event points into the game's work area rather than carrying a copy of the text.
    EXPECT_EQ(events[0].param.text.str, work.data());

    OrbisImeParam no_work = param;
    no_work.work = nullptr;
    // Without a work area the state has no text buffer, and it stays empty even though the request
    // still offers an initial text.
    ImeState empty{&no_work, nullptr};
    EXPECT_EQ(empty.work, nullptr);
    EXPECT_EQ(empty.text_buffer, nullptr);
    EXPECT_EQ(empty.TextUnits(), 0);
}

TEST_F(ImeLibrary, KeyboardSideFindsNoKeyboard) {
    OrbisImeKeyboardParam kb{};
    kb.handler = Record;
    OrbisImeKeyboardResourceIdArray ids;
    // Nonzero everywhere, so the zero in resourceId and the 7 in userId must have been written by
    // the call, even though it fails.
    std::memset(&ids, 0xFF, sizeof(ids));
    EXPECT_EQ(sceImeKeyboardGetResourceId(7, &ids), ImeError::NotOpened);
    EXPECT_EQ(ids.userId, 7);
    EXPECT_EQ(ids.resourceId[4], 0u);
    EXPECT_EQ(sceImeKeyboardOpen(-1, &kb), ImeError::InvalidUserId);
    EXPECT_EQ(sceImeKeyboardOpen(1, nullptr), ImeError::InvalidAddress);
    kb.option = 0x40;
    EXPECT_EQ(sceImeKeyboardOpen(1, &kb), ImeError::InvalidOption);
    kb.option = 0;
    EXPECT_EQ(sceImeKeyboardOpen(1, &kb), 0);
    EXPECT_EQ(sceImeKeyboardOpen(1, &kb), ImeError::Busy);
    // The answer changes from NotOpened to NoDevice once the keyboard side is open.
    EXPECT_EQ(sceImeKeyboardGetResourceId(1, &ids), ImeError::NoDevice);
    EXPECT_TRUE(LoggedContains("No USB keyboard connected (simulated)"));
    // Other is not the handler the keyboard was opened with, yet with only the keyboard side open
    // the update returns 0.
    EXPECT_EQ(sceImeUpdate(Other), 0) << "the keyboard delivers nothing";
    EXPECT_EQ(sceImeKeyboardClose(-1), ImeError::InvalidUserId);
    // Opened for user 1 and closed for user 2: a nonnegative id is enough here, and the next close
    // finds nothing open.
    EXPECT_EQ(sceImeKeyboardClose(2), 0);
    EXPECT_EQ(sceImeKeyboardClose(2), ImeError::NotOpened);
    EXPECT_EQ(sceImeKeyboardGetInfo(0, nullptr), 0);
}

TEST(ImeExports, AllFiftyFourResolveToTheirOwnFunction) {
    Core::Loader::SymbolsResolver sym;
    // Enters the library's exports into the resolver; the lookups below depend on it.
    RegisterLib(&sym);
    const char* nids[] = {
        "mN+ZoSN-8hQ", "uTW+63goeJs", "Lf3DeGWC6xg", "zHuMUGb-AQI", "OTb0Mg+1i1k", "TmVP8LzcFcY",
        "Ho5NVQzpKHo", "P5dPeiLwm-M", "tKLmVIUkpyM", "NYDsL9a0oEo", "l01GKoyiQrY", "E2OcGgi-FPY",
        "JAiMBkOTYKI", "JoPdCUXOzMU", "FuEl46uHDyo", "E+f1n8e8DAw", "evjOsE18yuI", "wVkehxutK-U",
        "T6FYjZXG93o", "ziPDcIjO0Vk", "PMVehSlfZ94", "VkqLPArfFdc", "dKadqZFgKKQ", "eaFXjfJv3xs",
        "oYkJlMK51SA", "ua+13Hk9kKs", "3Hx2Uw9xnv8", "RPydv-Jr1bc", "16UI54cWRQk", "WmYDzdC4EHI",
        "TQaogSaqkEk", "WLxUN2WMim8", "ieCNrVrzKd4", "TXYHFRuL8UY", "-4GCfYdNF1s", "oOwl47ouxoM",
        "gtoTsGM9vEY", "wTKF4mUlSew", "rM-1hkuOhh0", "42xMaQ+GLeQ", "ZmmV6iukhyo", "EQBusz6Uhp8",
        "LBicRa-hj3A", "-IAOwd2nO7g", "qDagOjvJdNk", "tNOlmxee-Nk", "rASXozKkQ9g", "idvMaIu5H+k",
        "ga5GOgThbjo", "RuSca8rS6yA", "J7COZrgSFRA", "WqAayyok5p0", "O7Fdd+Oc-qQ", "fwcPR7+7Rks",
    };
    ASSERT_EQ(std::size(nids), 54u);
    // A set keeps equal addresses once, so two names bound to the same function would leave fewer
    // than 54 entries.
    std::set<std::uint64_t> functions;
    for (const char* nid : nids) {
        const Core::Loader::SymbolRecord* record = sym.FindSymbol(nid, "libSceIme", "libSceIme");
        // Stops the test on a missing name, as the record is dereferenced right after.
        ASSERT_NE(record, nullptr) << nid;
        functions.insert(record->virtual_address);
        EXPECT_EQ(record->library_version, 1);
    }
    EXPECT_EQ(functions.size(), 54u);
    const auto* update = sym.FindSymbol("-4GCfYdNF1s", "libSceIme", "libSceIme");
    // Distinct addresses alone would not reveal two swapped names, so one name is tied to the
    // function it must lead to.
    EXPECT_EQ(update->virtual_address, reinterpret_cast<std::uint64_t>(&sceImeUpdate));
}

} // namespace

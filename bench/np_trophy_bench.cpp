// One trophy unlock from guest code on a 128-trophy set (pop-ups off, nobody signed in), against
// the same file work done straight on the host: the unlock-state file loaded twice, the text file
// once, the trophy marked and the file saved through a flushed, renamed temporary file. The file
// is put back before each iteration, outside the timing, on both sides.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_document.h"
#include "core/linker.h"
#include "guest_module.h"
#include "on_guest_thread.h"
#include "process_cost.h"

namespace {

namespace fs = std::filesystem;
using namespace Libraries::Np::NpTrophy;

// Both benchmarks share one World, built on first use, which writes a generated trophy set to a
// temporary directory, loads the guest module and registers a context and handle through it. Each
// iteration first calls Restore, so it starts from a state file with no unlock in it. The guest
// side then makes a single call on a guest thread, while the host side loads, marks and saves the
// documents itself. Failures gather in a flag that is reported after the loop.
constexpr const char* CommId = "NPWR00000_00";
constexpr int Trophies = 128;
constexpr int Unlocked = 64;

bool WriteText(const fs::path& file, const std::string& text) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close comes first in the expression so that it runs even after a short write. It also
    // flushes buffered bytes, so its result counts towards success.
    return std::fclose(out) == 0 && written;
}

struct World {
    fs::path root;
    fs::path state_file;
    fs::path text_file;
    std::string state;
    std::int32_t module = -1;
    std::int32_t context = 0;
    std::int32_t handle = 0;

    World() {
        char pattern[] = "/tmp/orvane-trophy-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        root = pattern;
        // atexit takes a plain function pointer, so the lambda can't capture root and reads this
        // static copy instead. World is never destroyed, which leaves this handler to remove the
        // directory.
        static fs::path made;
        made = root;
        std::atexit([] {
            std::error_code error;
            fs::remove_all(made, error);
        });
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, root);
        Common::ElfInfo::Instance().trophy_np_comm_ids = {{0, CommId}};
        auto settings = EmulatorSettingsImpl::GetInstance();
        settings->general.trophy_popup_disabled.value = true;
        // The unlock's Info lines would be the guest side's only extra work.
        Common::Log::UpdateLogLevels("Lib.NpTrophy:Warning");

        const fs::path xml = root / CommId / "Xml";
        fs::create_directories(xml);
        fs::create_directories(root / CommId / "Icons");
        std::string texts = "<?xml version=\"1.0\"?>\n<trophyconf>\n";
        state = texts;
        for (int id = 0; id < Trophies; ++id) {
            const char* grade = id == 0 ? "P" : id % 3 == 0 ? "G" : id % 3 == 1 ? "S" : "B";
            // Id 64 gets grade S, as 64 % 3 is 1, and shares pid -1 with id 0; the other trophies
            // have pid 0.
            state += fmt::format("\t<trophy id=\"{:03d}\" hidden=\"no\" ttype=\"{}\" pid=\"{}\">"
                                 "<name>Trophy {}</name><detail>What trophy {} asks</detail>"
                                 "</trophy>\n",
                                 id, grade, id == 0 || id == Unlocked ? -1 : 0, id, id);
            texts += fmt::format("\t<trophy id=\"{:03d}\"><name>Trophy {}</name>"
                                 "<detail>What trophy {} asks</detail></trophy>\n",
                                 id, id, id);
        }
        state += "</trophyconf>\n";
        texts += "</trophyconf>\n";
        text_file = xml / "TROP.XML";
        // The state file sits beside the set's directory, as root/NPWR00000_00.xml, while the
        // texts are inside it at Xml/TROP.XML.
        state_file = root / (std::string(CommId) + ".xml");
        if (!WriteText(text_file, texts) || !WriteText(state_file, state)) {
            std::abort();
        }

        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_NP_TROPHY_CALLS);
        long ids = -1;
        // The guest returns two ids in one long: 0x0000000200000001 would give context 1 and
        // handle 2. A negative value means failure. The lambda needs a name because OnGuestThread
        // takes its body by non-const reference.
        auto registering = [&] { ids = Guest<long(int, unsigned)>("bench_register")(1, 0); };
        if (!Bench::OnGuestThread(registering) || ids < 0) {
            std::abort();
        }
        context = static_cast<std::int32_t>(ids & 0xFFFFFFFF);
        handle = static_cast<std::int32_t>(ids >> 32);
    }
    // Fn must match the guest function's real signature, since the cast checks nothing. Call it
    // only once module is set.
    template <typename Fn>
    Fn* Guest(const char* name) const {
        return reinterpret_cast<Fn*>(Core::Linker::Instance().DlSym(module, name));
    }
    // Without this, the second iteration would start from a file where trophy 64 is already
    // marked.
    void Restore(benchmark::State& run) const {
        run.PauseTiming();
        if (!WriteText(state_file, state)) {
            std::abort();
        }
        run.ResumeTiming();
    }
};

World& TheWorld() {
    static World* const world = new World();
    return *world;
}

void BM_TrophyUnlockFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    // Looked up ahead of the loop so that the symbol search isn't timed.
    const auto unlock = world.Guest<int(int, int, int)>("bench_unlock");
    bool failed = false;
    auto body = [&] {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            world.Restore(state);
            failed |= unlock(world.context, world.handle, Unlocked) != 0;
        }
    };
    // OnGuestThread joins the thread before failed is read, so the flag needs no lock.
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("an unlock failed");
    }
}
BENCHMARK(BM_TrophyUnlockFromGuest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The unlock's file work alone.
void BM_TrophyFileWorkFromHost(benchmark::State& state) {
    World& world = TheWorld();
    bool failed = false;
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            world.Restore(state);
            // New documents each iteration keep parsed nodes from carrying over. The first one is
            // parsed only for its cost.
            pugi::xml_document first;
            pugi::xml_document document;
            pugi::xml_document texts;
            failed |= !LoadTrophyDocument(world.state_file, first) ||
                      !LoadTrophyDocument(world.state_file, document) ||
                      !LoadTrophyDocument(world.text_file, texts);
            for (pugi::xml_node trophy : document.child("trophyconf").children("trophy")) {
                // pugixml reads "064" as decimal 64 despite the leading zero. A missing id becomes
                // -1 and matches nothing.
                if (trophy.attribute("id").as_int(-1) == Unlocked) {
                    MarkUnlocked(trophy, 1'700'000'000);
                }
            }
            failed |= !SaveTrophyDocument(world.state_file, document);
        }
    }
    if (failed) {
        state.SkipWithError("the file work failed");
    }
}
BENCHMARK(BM_TrophyFileWorkFromHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

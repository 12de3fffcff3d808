// A dump that passes the start-up check, made in a folder: the game (version 1.00, two archives)
// and its 1.11 update (the executable, the other two), the archives extracted into folders and
// both carrying the trophy binding.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/file_format/psf.h"
#include "core/game_check/eboot_maker.h"
#include "support/test_support.h"
#include "support/trophy_files.h"

namespace Test {

inline std::string DumpParamSfo(const std::string& title, const char* version) {
    PSF param;
    param.AddString("TITLE_ID", title);
    param.AddString("APP_VER", version);
    const auto bytes = param.Encode();
    return {bytes.begin(), bytes.end()};
}

inline void PutDumpFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(WriteFile(file, bytes)) << file;
}

// `game` and `update` are the two folders; the update's title id is the game's.
inline void MakeExtractedDump(const std::filesystem::path& game,
                              const std::filesystem::path& update,
                              const std::string& title = "CUSA00001") {
    PutDumpFile(game / "sce_sys" / "param.sfo", DumpParamSfo(title, "01.00"));
    PutDumpFile(update / "sce_sys" / "param.sfo", DumpParamSfo(title, "01.11"));
    std::filesystem::create_directories(update);
    Eboot::Make(update / "eboot.bin", Eboot::V111Segments());
    const char* const archives[] = {"Quillarc_Chunk0", "Quillarc_Chunk1", "Quillarc_Patch_Chunk0",
                                    "Quillarc_Patch_Chunk1"};
    for (int i = 0; i < 4; ++i) {
        PutDumpFile((i < 2 ? game : update) / archives[i] / "file.txt", "x");
    }
    for (const std::filesystem::path& folder : {game, update}) {
        PutDumpFile(folder / "sce_sys" / "npbind.dat", NpBindBytes({"NPWR00001_00"}));
    }
}

} // namespace Test

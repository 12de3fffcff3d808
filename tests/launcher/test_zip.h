// Zip archives made by the tests with minizip's writer, names taken as given (also the bad ones
// an archive must be refused for).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <zip.h>

#include "support/test_support.h"

namespace Test {

struct ZipItem {
    std::string name; // ends with "/" for a folder
    std::string data;
};

// The archive's bytes; `scratch` is a file the writer may use. Empty on failure.
inline std::string MakeZip(const std::vector<ZipItem>& items,
                           const std::filesystem::path& scratch) {
    zipFile zip = zipOpen64(scratch.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return {};
    }
    bool good = true;
    for (const ZipItem& item : items) {
        zip_fileinfo info{};
        good = good &&
               zipOpenNewFileInZip64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
               zipWriteInFileInZip(zip, item.data.data(),
                                   static_cast<unsigned>(item.data.size())) == ZIP_OK &&
               zipCloseFileInZip(zip) == ZIP_OK;
    }
    good = zipClose(zip, nullptr) == ZIP_OK && good;
    return good ? ReadFile(scratch) : std::string{};
}

} // namespace Test

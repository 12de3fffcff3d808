/*
 * Builds the font registry once, at first use, and returns handles to its index.
 */
#include "resources/embedded_fs.h"
#include "resources/embedded_list.h"

namespace Resources {

EmbeddedFilesystem FontsFilesystem() {
    static const PathIndex* const index = Detail::BuildIndex(Detail::FontsFiles());
    return EmbeddedFilesystem{index};
}

} // namespace Resources

// The steps that the single-font opens and the font-set open share: table entries, the back
// end's font objects per kind, handle filling and the library's handle list.
#pragma once

#include <vector>

#include "core/libraries/font/font_internal.h"

namespace Libraries::Font {

// The entry of `table` in use with `unique_id` (or, with `match_source`, `source` holding the
// font `source_key` names), else the first free one, set up; -1 when there is neither.
// `set_index_id` gives a new entry the id 0x80000000 + its index instead of `unique_id`.
s32 TakeTableEntry(FontTable* table, u32 unique_id, const void* source, bool match_source,
                   bool set_index_id, u64 source_key = 0);
// The font object of `kind` on an entry: one with the subfont index gains a reference, else the
// back end opens one as `variant`; the kind's count goes up on success. Under the library lock.
s32 OpenKindObject(OrbisFontLibrary* library, FontTable* table, u32 index, u32 kind, u32 variant,
                   const void* source, u32 size, u32 subfont, u32 font_id, FtFontRecord** object);
bool LibraryReadyForOpen(const OrbisFontLibrary* library);
void LinkHandle(OrbisFontLibrary* library, OrbisFontHandle* handle);
// A failed open's handle: magic 0, ids cleared, library kept; library memory given back.
void ReleaseHalfMadeHandle(OrbisFontLibrary* library, OrbisFontHandle* handle);

} // namespace Libraries::Font

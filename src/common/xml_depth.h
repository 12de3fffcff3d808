// How deep an XML tree nests, for documents from outside that are later walked or written out
// level by level.
#pragma once

#include <cstddef>

#include <pugixml.hpp>

namespace Common::Xml {

// Whether some node lies more than `limit` levels below `root` (its children are level 1). The
// walk keeps no stack of its own, so any depth is measured safely.
bool NestsDeeperThan(const pugi::xml_node& root, std::size_t limit);

} // namespace Common::Xml

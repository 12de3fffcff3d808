/*
 * Walks a tree through pugixml's traverse until a node lies too deep.
 */
#include "common/xml_depth.h"

namespace Common::Xml {

namespace {

class DepthWalker : public pugi::xml_tree_walker {
public:
    explicit DepthWalker(std::size_t limit_) : limit{limit_} {}

    bool for_each(pugi::xml_node&) override {
        // depth() counts from 0 for the root's children.
        too_deep = static_cast<std::size_t>(depth()) >= limit;
        // False ends the traversal, so the verdict stays. With a limit of 2, depths 0 and 1 pass
        // and depth 2 stops.
        return !too_deep;
    }

    const std::size_t limit;
    bool too_deep = false;
};

} // namespace

bool NestsDeeperThan(const pugi::xml_node& root, std::size_t limit) {
    DepthWalker walker{limit};
    pugi::xml_node node = root;
    node.traverse(walker);
    return walker.too_deep;
}

} // namespace Common::Xml

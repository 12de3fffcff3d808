// A forward iterator over a table that hands its entries out by value from `operator[]`, for
// tables that decode each entry where it lies as it is visited.
#pragma once

#include <cstddef>
#include <iterator>

namespace Common {

template <typename Table, typename Value>
class IndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() = default;
    IndexIterator(const Table* table, std::size_t index) : table{table}, index{index} {}

    Value operator*() const {
        return (*table)[index];
    }
    IndexIterator& operator++() {
        ++index;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator old = *this;
        ++index;
        return old;
    }
    // Iterators of one table compare by place alone.
    bool operator==(const IndexIterator& other) const {
        return index == other.index;
    }

private:
    const Table* table = nullptr;
    std::size_t index = 0;
};

} // namespace Common

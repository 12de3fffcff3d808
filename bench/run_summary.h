// The smallest, median and largest of a set of timed runs, as the start-up clocks report them.
#pragma once

#include <algorithm>
#include <vector>

namespace Bench {

struct Summary {
    double min = 0, median = 0, max = 0;
};

// All zero for no values.
inline Summary Summarise(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

} // namespace Bench

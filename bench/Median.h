#pragma once

#include <algorithm>
#include <vector>

// The median of a benchmark's runs: the figure a noisy machine moves least.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

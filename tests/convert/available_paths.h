// The row paths of a pixel routine that this CPU offers, in the table's order.
#pragma once

#include <cstddef>
#include <vector>

#include "convert/cpu.h"

namespace convert_test {

template <size_t N>
std::vector<convert::ForcedPath> AvailablePaths(const convert::ForcedPath (&table)[N])
{
    const uint32_t hardware = convert::DetectCpuFeatures();
    std::vector<convert::ForcedPath> paths;
    for (const convert::ForcedPath& path : table) {
        if ((hardware & path.needs) == path.needs)
            paths.push_back(path);
    }
    return paths;
}

}  // namespace convert_test

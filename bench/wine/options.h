// The hosts' one option: --runs N, the number of timed batches per figure.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tvbench {

// N from "--runs N" (at least 1), else `fallback`.
inline int RunsOption(int argc, char** argv, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            const int runs = std::atoi(argv[i + 1]);
            return runs > 0 ? runs : fallback;
        }
    }
    return fallback;
}

}  // namespace tvbench

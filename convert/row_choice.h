// The choice of a pixel routine's row among its paths, made once at run time by CPU features:
// the paths are listed fastest first, each with the features it needs, and the last needs none.
// A choice not made yet is made on first use for every feature this CPU has.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "convert/cpu.h"

namespace convert::detail {

template <typename Row>
struct RowPath {
    const char* name;
    uint32_t needs;  // CpuFeature bits
    Row row;
};

template <typename Row, size_t N>
class RowChoice {
public:
    explicit constexpr RowChoice(const RowPath<Row> (&paths)[N]) : m_paths(paths) {}

    // The fastest path whose features are among this CPU's allowed ones.
    void Select(uint32_t allowed) { m_chosen.store(Choose(DetectCpuFeatures() & allowed), std::memory_order_release); }

    const RowPath<Row>& Current()
    {
        const RowPath<Row>* path = m_chosen.load(std::memory_order_acquire);
        if (path == nullptr) {
            Select(kCpuAllFeatures);
            path = m_chosen.load(std::memory_order_acquire);
        }
        return *path;
    }

private:
    const RowPath<Row>* Choose(uint32_t features) const
    {
        for (const RowPath<Row>& path : m_paths) {
            if ((features & path.needs) == path.needs)
                return &path;
        }
        return &m_paths[N - 1];
    }

    const RowPath<Row> (&m_paths)[N];
    std::atomic<const RowPath<Row>*> m_chosen{nullptr};
};

}  // namespace convert::detail

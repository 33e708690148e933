// The table's paths as GoogleTest parameters: each test named and printed by its path's name.

#ifndef RIPPLE_TESTS_SIMD_PATH_PARAMS_H
#define RIPPLE_TESTS_SIMD_PATH_PARAMS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "apply.h"

namespace ripple {

// Found by argument-dependent lookup, so that test lists show the name, not an address.
inline void PrintTo(const SimdPath* path, std::ostream* out) { *out << path->name; }

inline std::string PathName(const testing::TestParamInfo<const SimdPath*>& info) {
    return info.param->name;
}

// A fixture run once per path, skipped where the CPU lacks the path.
class PathTest : public testing::TestWithParam<const SimdPath*> {
  protected:
    void SetUp() override {
        if (!GetParam()->cpu_runs()) {
            GTEST_SKIP() << "this CPU cannot run the " << GetParam()->name << " path";
        }
    }
    const SimdPath& path() const { return *GetParam(); }
};

}  // namespace ripple

#endif  // RIPPLE_TESTS_SIMD_PATH_PARAMS_H

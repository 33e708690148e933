// The one place that chooses how the warp runs.

#ifndef RIPPLE_RIPPLE_APPLY_H
#define RIPPLE_RIPPLE_APPLY_H

#include <cstdint>

namespace ripple {

// Same contract and same bytes as ApplyScalar, by the fastest path this CPU supports.
std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept;

}  // namespace ripple

#endif  // RIPPLE_RIPPLE_APPLY_H

#include "apply.h"

#include "apply_scalar.h"

namespace ripple {

std::int32_t ApplyRipple(std::int32_t width, std::int32_t height, const std::uint8_t* source,
                         std::uint8_t* destination) noexcept {
    return ApplyScalar(width, height, source, destination);
}

}  // namespace ripple

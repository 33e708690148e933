/*
 * Connects the filter's interface to the module: the ID is a constant, and Apply passes the image
 * to ApplyRipple and returns its result unchanged.
 */
#include "ripple_filter.h"

#include "apply.h"
#include "ripple_constants.h"

std::uint32_t RippleFilter::GetId() noexcept { return ripple::kRippleId; }

std::int32_t RippleFilter::Apply(std::int32_t width, std::int32_t height,
                                 const std::uint8_t* source, std::uint8_t* destination,
                                 std::int32_t /*param: not used by this filter*/) noexcept {
    return ripple::ApplyRipple(width, height, source, destination);
}

// The object may be gone once DestroyAs returns.
void* RippleFilter::Destroy(std::uint32_t flags) noexcept { return DestroyAs(this, flags); }

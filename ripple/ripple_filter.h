// The module's one filter: the radial ripple warp, identifier "RIPL".

#ifndef RIPPLE_RIPPLE_RIPPLE_FILTER_H
#define RIPPLE_RIPPLE_RIPPLE_FILTER_H

#include "filter_implementation.h"

class RippleFilter final : public FilterImplementation {
  public:
    RippleFilter() noexcept = default;

    std::uint32_t FILTER_METHOD GetId() noexcept override;
    std::int32_t FILTER_METHOD Apply(std::int32_t width, std::int32_t height,
                                     const std::uint8_t* source, std::uint8_t* destination,
                                     std::int32_t param) noexcept override;
    void* FILTER_METHOD Destroy(std::uint32_t flags) noexcept override;
    ~RippleFilter() = default;  // run by Destroy; see ImageFilter
};

#endif  // RIPPLE_RIPPLE_RIPPLE_FILTER_H

// Modules that break the contract in one way each, built from this file with one of:
//   FAKE_NULL_FILTER     CreateInstance returns null
//   FAKE_APPLY_FAILS     the filter's Apply returns 0
//   FAKE_NO_EXPORT       the factory is exported under another name

#include <cstdint>
#include <new>

#include "filter_implementation.h"

namespace {

class FakeFilter final : public FilterImplementation {
  public:
    std::uint32_t FILTER_METHOD GetId() noexcept override { return 0x454B4146; /* FAKE */ }
    std::int32_t FILTER_METHOD Apply(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*,
                                     std::int32_t) noexcept override {
        return 0;
    }
    void* FILTER_METHOD Destroy(std::uint32_t flags) noexcept override {
        return DestroyAs(this, flags);
    }
};

FilterBase* MakeFilter() {
#if defined(FAKE_NULL_FILTER)
    return nullptr;
#else
    return new (std::nothrow) FakeFilter();
#endif
}

}  // namespace

#if defined(FAKE_NO_EXPORT)
extern "C" FILTER_EXPORT FilterBase* FILTER_CDECL CreateFilter(void) { return MakeFilter(); }
#else
extern "C" FILTER_EXPORT FilterBase* FILTER_CDECL CreateInstance(void) { return MakeFilter(); }
#endif

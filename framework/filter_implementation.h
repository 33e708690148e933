// FilterBase with slots 3-4 filled in: the class every filter of a module derives from. Only
// modules include this; hosts see the pure interface in image_filter.h.

#ifndef RIPPLE_FRAMEWORK_FILTER_IMPLEMENTATION_H
#define RIPPLE_FRAMEWORK_FILTER_IMPLEMENTATION_H

#include <cstdint>
#include <new>

#include "image_filter.h"

class FilterImplementation : public FilterBase {
  public:
    const char* FILTER_METHOD GetIdList() noexcept override;
    const char* FILTER_METHOD FindNextSeparator(const char* text) noexcept override;

    // Frees idListCache. Public for the same reason as ImageFilter's; slot 2 is what runs it.
    ~FilterImplementation();

  protected:
    FilterImplementation() noexcept = default;

    // The chain a concrete filter's Destroy runs: Derived's destructor, then this class's, then
    // the storage when asked.
    template <class Derived>
    static void* DestroyAs(Derived* self, std::uint32_t flags) noexcept {
        self->~Derived();
        if (flags & kDestroyFreeStorage) {
            ::operator delete(static_cast<void*>(self));
        }
        return self;
    }
};

#endif  // RIPPLE_FRAMEWORK_FILTER_IMPLEMENTATION_H

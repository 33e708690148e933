#include <new>

#include "image_filter.h"
#include "ripple_filter.h"

extern "C" FILTER_EXPORT FilterBase* FILTER_CDECL CreateInstance(void) {
    // nothrow: out of memory is a null result, never an exception across the boundary.
    return new (std::nothrow) RippleFilter();
}

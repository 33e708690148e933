// Runs a filter over a decoded picture, alpha and all.

#ifndef RIPPLE_HOST_FILTER_IMAGE_H
#define RIPPLE_HOST_FILTER_IMAGE_H

#include "image_filter.h"
#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// The filtered picture, of the same size. The colours go through the filter as they are. A
// filter sees only 24-bit pixels, so the alpha plane goes through it a second time as grey
// pixels (a, a, a); a warp whose mapping depends only on the geometry moves it exactly like
// the colours. A 16-bit picture's high and low bytes go through as planes of their own, which
// the same warp moves alike. Fails as kFilter when Apply does not return 1, as kResources
// when memory runs out.
Expected<Image> FilterImage(ImageFilter& filter, const Image& input);

}  // namespace filterhost

#endif  // RIPPLE_HOST_FILTER_IMAGE_H

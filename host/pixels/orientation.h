// Turning a picture upright by its EXIF orientation.

#ifndef RIPPLE_HOST_ORIENTATION_H
#define RIPPLE_HOST_ORIENTATION_H

#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

// Whether pictures of this orientation are stored on their side (5 to 8): upright, their
// width and height swap.
constexpr bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The stored picture `image`, of EXIF orientation 1 to 8, as it is meant to be seen: mirrored
// and turned so that its first row is the top and its first column the left. Alpha, the grey
// flag and 16-bit samples come along. Orientation 1, or a value outside 1 to 8, gives the picture as it is.
Expected<Image> TurnUpright(Image image, int orientation);

}  // namespace filterhost

#endif  // RIPPLE_HOST_ORIENTATION_H

// The built-in picture `filterhost --demo` ripples: a grid of coloured squares, whose straight
// lines show the rings' displacement plainly.

#ifndef RIPPLE_HOST_DEMO_PICTURE_H
#define RIPPLE_HOST_DEMO_PICTURE_H

#include <cstdint>

#include "picture/expected.h"
#include "picture/image.h"

namespace filterhost {

inline constexpr std::int32_t kDemoWidth = 640;
inline constexpr std::int32_t kDemoHeight = 400;

Expected<Image> MakeDemoPicture();

}  // namespace filterhost

#endif  // RIPPLE_HOST_DEMO_PICTURE_H

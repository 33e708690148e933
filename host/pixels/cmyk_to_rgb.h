// CMYK samples, as a CMYK or YCCK JPEG decodes, turned into RGB: through the picture's own CMYK
// profile with Little CMS when it has one that works, by the plain formula otherwise.

#ifndef RIPPLE_HOST_CMYK_TO_RGB_H
#define RIPPLE_HOST_CMYK_TO_RGB_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace filterhost {

// How the four samples count ink. Photoshop, and every writer that puts an Adobe APP14 marker in
// a CMYK JPEG, stores 255 for no ink; a file without that marker stores 0 for no ink.
enum class CmykInk {
    kPlain,     // 0: no ink, 255: full ink
    kInverted,  // 255: no ink, 0: full ink
};

// R = (255 - C) * (255 - K) / 255 and likewise G from M and B from Y, rounded to nearest, with
// C, M, Y, K counted as ink. `cmyk` holds 4 samples a pixel, `rgb` receives 3.
void CmykToRgbByFormula(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels,
                        CmykInk ink);

class CmykToRgb {
  public:
    // With an empty `profile`, the formula. A profile Little CMS cannot use for CMYK to sRGB
    // also gives the formula, and `note()` says why. Throws std::bad_alloc only.
    static CmykToRgb Create(const std::vector<std::uint8_t>& profile, CmykInk ink);

    CmykToRgb(CmykToRgb&&) noexcept;
    CmykToRgb& operator=(CmykToRgb&&) noexcept;
    ~CmykToRgb();

    // Whether the colours go through the CMYK profile (and so come out as sRGB).
    bool uses_profile() const { return transform_ != nullptr; }
    // Why a profile that was given is not used; empty otherwise.
    const std::string& note() const { return note_; }
    // The sRGB profile the colours are in when `uses_profile()`; empty otherwise.
    const std::vector<std::uint8_t>& output_profile() const { return output_profile_; }

    void ConvertRow(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const;

    struct Transform;  // Little CMS's handles, in the .cpp

  private:
    explicit CmykToRgb(CmykInk ink);

    CmykInk ink_;
    std::unique_ptr<Transform> transform_;
    std::string note_;
    std::vector<std::uint8_t> output_profile_;
};

}  // namespace filterhost

#endif  // RIPPLE_HOST_CMYK_TO_RGB_H

#include "pixels/cmyk_to_rgb.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#if FILTERHOST_WITH_LCMS
#include <lcms2.h>
#endif

namespace filterhost {

void CmykToRgbByFormula(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels,
                        CmykInk ink) {
    // (255 - C) is what is left of the paper's light; with inverted samples it is the sample.
    const unsigned flip = ink == CmykInk::kPlain ? 255u : 0u;
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3] ^ flip;
        for (int channel = 0; channel < 3; ++channel) {
            // The exact quotient is never halfway, so + 127 rounds to nearest.
            rgb[channel] = static_cast<std::uint8_t>(((cmyk[channel] ^ flip) * k + 127u) / 255u);
        }
    }
}

#if FILTERHOST_WITH_LCMS

struct CmykToRgb::Transform {
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;
    std::string error;  // Little CMS's last complaint, for the note

    Transform() = default;
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    ~Transform() {
        if (transform != nullptr) {
            cmsDeleteTransform(transform);
        }
        if (context != nullptr) {
            cmsDeleteContext(context);
        }
    }
};

namespace {

void KeepLcmsError(cmsContext context, cmsUInt32Number /*code*/, const char* text) {
    auto* transform = static_cast<CmykToRgb::Transform*>(cmsGetContextUserData(context));
    if (transform != nullptr && transform->error.empty() && text != nullptr) {
        try {
            transform->error = text;
        } catch (const std::bad_alloc&) {
            // The note then lacks the detail; Little CMS's own failure still shows.
        }
    }
}

class Profile {
  public:
    explicit Profile(cmsHPROFILE handle) : handle_(handle) {}
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    ~Profile() {
        if (handle_ != nullptr) {
            cmsCloseProfile(handle_);
        }
    }
    cmsHPROFILE get() const { return handle_; }

  private:
    cmsHPROFILE handle_;
};

// Little CMS stamps a new profile with the time of day. A fixed stamp makes one input give the
// same output bytes on every run; the header's profile ID, which would cover the date, is left
// unset by Little CMS.
void PinCreationDate(std::vector<std::uint8_t>& profile) {
    constexpr std::size_t kDateOffset = 24;  // year, month, day, hour, minute, second: uint16 BE
    constexpr std::uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01
    if (profile.size() >= kDateOffset + sizeof kDate) {
        std::copy(std::begin(kDate), std::end(kDate), profile.begin() + kDateOffset);
    }
}

std::string Unusable(const std::string& why) {
    return "the CMYK colour profile cannot be used (" + why +
           "); colours converted by the plain formula";
}

}  // namespace

#else

struct CmykToRgb::Transform {};

#endif  // FILTERHOST_WITH_LCMS

CmykToRgb::CmykToRgb(CmykInk ink) : ink_(ink) {}
CmykToRgb::CmykToRgb(CmykToRgb&&) noexcept = default;
CmykToRgb& CmykToRgb::operator=(CmykToRgb&&) noexcept = default;
CmykToRgb::~CmykToRgb() = default;

CmykToRgb CmykToRgb::Create(const std::vector<std::uint8_t>& profile, CmykInk ink) {
    CmykToRgb converter(ink);
    if (profile.empty()) {
        return converter;
    }
#if FILTERHOST_WITH_LCMS
    if (profile.size() > std::numeric_limits<cmsUInt32Number>::max()) {
        converter.note_ = Unusable("too large");
        return converter;
    }
    auto transform = std::make_unique<Transform>();
    // A context of its own: decodes on other threads never share Little CMS's state.
    transform->context = cmsCreateContext(nullptr, transform.get());
    if (transform->context == nullptr) {
        throw std::bad_alloc();
    }
    cmsSetLogErrorHandlerTHR(transform->context, KeepLcmsError);
    Profile input(cmsOpenProfileFromMemTHR(transform->context, profile.data(),
                                           static_cast<cmsUInt32Number>(profile.size())));
    if (input.get() == nullptr) {
        converter.note_ =
            Unusable(transform->error.empty() ? "not a valid ICC profile" : transform->error);
        return converter;
    }
    if (cmsGetColorSpace(input.get()) != cmsSigCmykData) {
        converter.note_ = Unusable("it is not a CMYK profile");
        return converter;
    }
    Profile srgb(cmsCreate_sRGBProfileTHR(transform->context));
    if (srgb.get() == nullptr) {
        throw std::bad_alloc();
    }
    // Perceptual with black point compensation, as image editors convert by default: the
    // paper's darkest black becomes the screen's black instead of a grey.
    transform->transform = cmsCreateTransformTHR(
        transform->context, input.get(), ink == CmykInk::kInverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
        srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (transform->transform == nullptr) {
        converter.note_ =
            Unusable(transform->error.empty() ? "Little CMS refused it" : transform->error);
        return converter;
    }
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(srgb.get(), nullptr, &size) || size == 0) {
        throw std::bad_alloc();
    }
    converter.output_profile_.resize(size);
    if (!cmsSaveProfileToMem(srgb.get(), converter.output_profile_.data(), &size)) {
        throw std::bad_alloc();
    }
    converter.output_profile_.resize(size);
    PinCreationDate(converter.output_profile_);
    converter.transform_ = std::move(transform);
#else
    converter.note_ =
        "this filterhost is built without Little CMS, so the CMYK colour profile is not used; "
        "colours converted by the plain formula";
#endif
    return converter;
}

void CmykToRgb::ConvertRow(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const {
#if FILTERHOST_WITH_LCMS
    if (transform_ != nullptr) {
        // A JPEG row is at most 65,535 pixels, well within Little CMS's count.
        cmsDoTransform(transform_->transform, cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
        return;
    }
#endif
    CmykToRgbByFormula(cmyk, rgb, pixels, ink_);
}

}  // namespace filterhost

/*
 * Checks an ICC profile's header and tag table against the bytes really present, and reads its
 * colour space signature. Each size is checked before a later step relies on it, and the profile
 * is changed only after every check has passed.
 */
#include "metadata/icc_profile.h"

#include "support/byte_order.h"

namespace filterhost {

namespace {

constexpr std::size_t kHeaderSize = 128;

}  // namespace

std::optional<std::string> CheckIccProfile(std::vector<std::uint8_t>& profile) {
    if (profile.size() < kHeaderSize + 4) {
        return "ICC profile of " + std::to_string(profile.size()) + " bytes is too short";
    }
    const std::uint8_t* p = profile.data();
    if (LoadBig32(p + 36) != 0x61637370) {  // 'acsp'
        return std::string("ICC profile has no 'acsp' signature");
    }
    const std::uint64_t size = LoadBig32(p);
    if (size > profile.size() || size < kHeaderSize + 4) {
        return "ICC profile says it has " + std::to_string(size) + " bytes but has " +
               std::to_string(profile.size());
    }
    const std::uint64_t tags = LoadBig32(p + kHeaderSize);
    // The size is at least 132 here, so the subtraction cannot wrap. A 500-byte profile has room
    // for (500 - 132) / 12 = 30 tags.
    if (tags > (size - kHeaderSize - 4) / 12) {
        return std::string("ICC profile's tag table runs past its end");
    }
    for (std::uint64_t i = 0; i < tags; ++i) {
        const std::uint8_t* entry = p + kHeaderSize + 4 + 12 * i;
        const std::uint64_t offset = LoadBig32(entry + 4);
        const std::uint64_t length = LoadBig32(entry + 8);
        // The offset is tested first so that size - offset cannot wrap.
        if (offset > size || length > size - offset) {
            return std::string("an ICC profile tag lies outside the profile");
        }
    }
    profile.resize(static_cast<std::size_t>(size));
    return std::nullopt;
}

std::string IccColourSpace(const std::vector<std::uint8_t>& profile) {
    if (profile.size() < 20) {
        return {};
    }
    // The signature is four bytes padded with spaces, so "RGB " becomes "RGB".
    std::string space(profile.begin() + 16, profile.begin() + 20);
    while (!space.empty() && space.back() == ' ') {
        space.pop_back();
    }
    return space;
}

}  // namespace filterhost

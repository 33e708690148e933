/*
 * Checks an ICC profile's structure in place and reads its colour space name. CheckIccProfile
 * tests the length before it reads any field, then the signature, the stated size, the tag count
 * and each tag's range, every step relying on the one before. A refused profile is left unchanged;
 * an accepted one is cut to its stated size.
 */
#include "metadata/icc_profile.h"

namespace filterhost {

namespace {

constexpr std::size_t kHeaderSize = 128;

std::uint32_t BigEndian32(const std::uint8_t* p) {
    // Widening before the shift matters: a plain byte promotes to signed int, and a first byte of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<std::string> CheckIccProfile(std::vector<std::uint8_t>& profile) {
    if (profile.size() < kHeaderSize + 4) {
        return "ICC profile of " + std::to_string(profile.size()) + " bytes is too short";
    }
    const std::uint8_t* p = profile.data();
    if (BigEndian32(p + 36) != 0x61637370) {  // 'acsp'
        return std::string("ICC profile has no 'acsp' signature");
    }
    const std::uint64_t size = BigEndian32(p);
    if (size > profile.size() || size < kHeaderSize + 4) {
        return "ICC profile says it has " + std::to_string(size) + " bytes but has " +
               std::to_string(profile.size());
    }
    const std::uint64_t tags = BigEndian32(p + kHeaderSize);
    // Dividing the room avoids multiplying an unchecked count: a 156-byte profile has 156 - 128 -
    // 4 = 24 bytes for entries, so at most 2 tags pass.
    if (tags > (size - kHeaderSize - 4) / 12) {
        return std::string("ICC profile's tag table runs past its end");
    }
    for (std::uint64_t i = 0; i < tags; ++i) {
        const std::uint8_t* entry = p + kHeaderSize + 4 + 12 * i;
        const std::uint64_t offset = BigEndian32(entry + 4);
        const std::uint64_t length = BigEndian32(entry + 8);
        // The offset is tested first so that the subtraction cannot wrap below zero.
        if (offset > size || length > size - offset) {
            return std::string("an ICC profile tag lies outside the profile");
        }
    }
    // The size was checked against the vector's, so this can shrink it but not grow it.
    profile.resize(static_cast<std::size_t>(size));
    return std::nullopt;
}

std::string IccColourSpace(const std::vector<std::uint8_t>& profile) {
    if (profile.size() < 20) {
        return {};
    }
    std::string space(profile.begin() + 16, profile.begin() + 20);
    // The field is four bytes padded with spaces: "RGB " becomes "RGB", while "CMYK" stays whole.
    while (!space.empty() && space.back() == ' ') {
        space.pop_back();
    }
    return space;
}

}  // namespace filterhost

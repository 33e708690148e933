// The fixed-width integers files store, read and written in either byte order.

#ifndef RIPPLE_HOST_BYTE_ORDER_H
#define RIPPLE_HOST_BYTE_ORDER_H

#include <cstdint>
#include <vector>

namespace filterhost {

// Reads two bytes from p, which needs no alignment: 0x12, 0x34 gives 0x1234.
inline std::uint16_t LoadBig16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t LoadBig32(const std::uint8_t* p) {
    // Widened before the shift, since a plain byte promotes to int and 0x80 or more shifted by 24
    // would reach its sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline std::uint16_t LoadLittle16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t LoadLittle32(const std::uint8_t* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Writes over four bytes that must already exist; each cast keeps the low eight bits.
inline void StoreBig32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

inline void AppendBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // shift is signed so that going from 0 to -8 ends the loop.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

}  // namespace filterhost

#endif  // RIPPLE_HOST_BYTE_ORDER_H

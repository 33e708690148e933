// Digests of the warp's whole destination buffer (row tails included) for a table of sizes.
// Every build, Linux and both Windows DLLs, must reproduce them exactly: the sizes include
// ones where x87 intermediates or fused multiply-adds move pixels (1920x1080, 4000x3000 and
// 100000x3 among them), and strips whose squares pass 32 bits.
//
// The values come from the Linux build; `output_digests --table` prints this table afresh.

#ifndef RIPPLE_TESTS_OUTPUT_DIGEST_TABLE_H
#define RIPPLE_TESTS_OUTPUT_DIGEST_TABLE_H

#include <cstdint>

namespace ripple::test {

struct OutputDigest {
    std::int32_t width;
    std::int32_t height;
    std::uint64_t digest;  // FNV-1a 64 of the destination buffer
};

inline constexpr OutputDigest kOutputDigests[] = {
    {1, 1, 0x73CA41B142FAFEE7},       {2, 2, 0x125BCBD9F96EF7AD},
    {3, 5, 0x249730F49A2831FD},       {7, 64, 0xED6549E43163CCEC},
    {64, 7, 0xF4894D31E3C37F1E},      {100, 100, 0x5FB13720F9A97BD0},
    {101, 61, 0x9774F8D565357B83},    {255, 129, 0xEDDDB5AAEA6B7FE0},
    {333, 777, 0x25AB0896E8D3672B},   {640, 480, 0xA7B86981D539C1E8},
    {1001, 999, 0x3637FCD56316E14B},  {1920, 1080, 0x89E28AFA17919E7B},
    {1080, 1920, 0xEBBC73380F1E116C}, {4000, 3000, 0x741E684224ABC8A3},
    {100000, 3, 0x628B62702373C4F9},  {3, 100000, 0xB659167700F58567},
    {92683, 5, 0x6D3A7313B348DD53},
};

}  // namespace ripple::test

#endif  // RIPPLE_TESTS_OUTPUT_DIGEST_TABLE_H

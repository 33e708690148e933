// Warps a fixed pseudo-random image of each size in output_digest_table.h through both paths
// (ApplyRipple, the dispatch, and ApplyScalar, the reference) and compares the digest of each
// destination buffer with the table. The same program runs on Linux and, under Wine, as both
// Windows builds, so all three produce the same bytes.
//
//   output_digests           check; prints every mismatch and exits 1
//   output_digests --table   print the table's entries from this build's output

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "apply.h"
#include "apply_scalar.h"
#include "output_digest_table.h"
#include "pixel_buffer.h"

namespace {

using ripple::test::kOutputDigests;

constexpr std::uint8_t kDestinationFill = 0xA5;  // row tails must still hold it afterwards

std::uint64_t Fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001B3u;
    }
    return hash;
}

// splitmix64 seeded from the size, so neighbouring pixels differ in every channel.
std::vector<std::uint8_t> SourceImage(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ripple::BufferBytes(width, height)));
    std::uint64_t state = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) << 32) |
                          static_cast<std::uint32_t>(height);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (std::size_t b = 0; b < 8 && i + b < bytes.size(); ++b) {
            bytes[i + b] = static_cast<std::uint8_t>(z >> (8 * b));
        }
    }
    return bytes;
}

using ApplyFunction = std::int32_t (*)(std::int32_t, std::int32_t, const std::uint8_t*,
                                       std::uint8_t*) noexcept;

struct Path {
    const char* name;
    ApplyFunction apply;
};

constexpr Path kPaths[] = {{"ApplyRipple", ripple::ApplyRipple},
                           {"ApplyScalar", ripple::ApplyScalar}};

int Run(bool print_table) {
    int mismatches = 0;
    for (const auto& entry : kOutputDigests) {
        const std::vector<std::uint8_t> source = SourceImage(entry.width, entry.height);
        std::uint64_t digests[2] = {};
        for (std::size_t p = 0; p < 2; ++p) {
            std::vector<std::uint8_t> destination(source.size(), kDestinationFill);
            const std::int32_t result =
                kPaths[p].apply(entry.width, entry.height, source.data(), destination.data());
            if (result != 1) {
                std::printf("%dx%d %s: returned %d, expected 1\n", entry.width, entry.height,
                            kPaths[p].name, result);
                ++mismatches;
            }
            digests[p] = Fnv1a64(destination);
            if (!print_table && digests[p] != entry.digest) {
                std::printf("%dx%d %s: digest 0x%016llX, expected 0x%016llX\n", entry.width,
                            entry.height, kPaths[p].name,
                            static_cast<unsigned long long>(digests[p]),
                            static_cast<unsigned long long>(entry.digest));
                ++mismatches;
            }
        }
        if (print_table) {
            if (digests[0] != digests[1]) {
                std::printf("%dx%d: ApplyRipple 0x%016llX and ApplyScalar 0x%016llX differ\n",
                            entry.width, entry.height, static_cast<unsigned long long>(digests[0]),
                            static_cast<unsigned long long>(digests[1]));
                ++mismatches;
            }
            std::printf("    {%d, %d, 0x%016llX},\n", entry.width, entry.height,
                        static_cast<unsigned long long>(digests[1]));
        } else {
            std::printf("%dx%d 0x%016llX\n", entry.width, entry.height,
                        static_cast<unsigned long long>(digests[0]));
        }
    }
    if (mismatches != 0) {
        std::printf("output_digests: %d mismatch(es)\n", mismatches);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool print_table = argc == 2 && std::strcmp(argv[1], "--table") == 0;
    if (argc > 2 || (argc == 2 && !print_table)) {
        std::fprintf(stderr, "usage: output_digests [--table]\n");
        return 2;
    }
    try {
        return Run(print_table);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "output_digests: out of memory\n");
        return 1;
    }
}

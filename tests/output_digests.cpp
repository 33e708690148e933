// Warps a fixed pseudo-random image of each size in output_digest_table.h through the dispatch
// (ApplyRipple), every path of the table the CPU runs and the reference, and compares the digest of
// each destination buffer with the table. The same program runs on Linux and, under Wine, as both
// Windows builds and, under qemu, as the 64-bit ARM build, so all of them produce the same
// bytes.
//
//   output_digests           check; prints every mismatch and exits 1
//   output_digests --table   print the table's entries from this build's output

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "apply.h"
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

struct Path {
    const char* name;
    ripple::ApplyFunction apply;
};

// The dispatcher, then every path of the table this CPU runs; the reference is the last.
std::vector<Path> Paths() {
    std::vector<Path> paths{{"ApplyRipple", ripple::ApplyRipple}};
    for (const ripple::SimdPath* path : ripple::SimdPaths()) {
        if (path != &ripple::kScalarPath && path->cpu_runs()) {
            paths.push_back({path->name, path->apply});
        }
    }
    paths.push_back({ripple::kScalarPath.name, ripple::kScalarPath.apply});
    return paths;
}

int Run(bool print_table) {
    int mismatches = 0;
    const std::vector<Path> paths = Paths();
    for (const auto& entry : kOutputDigests) {
        const std::vector<std::uint8_t> source = SourceImage(entry.width, entry.height);
        std::vector<std::uint64_t> digests;
        for (const Path& path : paths) {
            std::vector<std::uint8_t> destination(source.size(), kDestinationFill);
            const std::int32_t result =
                path.apply(entry.width, entry.height, source.data(), destination.data());
            if (result != 1) {
                std::printf("%dx%d %s: returned %d, expected 1\n", entry.width, entry.height,
                            path.name, result);
                ++mismatches;
            }
            digests.push_back(Fnv1a64(destination));
            if (!print_table && digests.back() != entry.digest) {
                std::printf("%dx%d %s: digest 0x%016llX, expected 0x%016llX\n", entry.width,
                            entry.height, path.name,
                            static_cast<unsigned long long>(digests.back()),
                            static_cast<unsigned long long>(entry.digest));
                ++mismatches;
            }
        }
        const std::uint64_t reference = digests.back();
        if (print_table) {
            for (std::size_t p = 0; p + 1 < paths.size(); ++p) {
                if (digests[p] != reference) {
                    std::printf("%dx%d: %s 0x%016llX and the reference 0x%016llX differ\n",
                                entry.width, entry.height, paths[p].name,
                                static_cast<unsigned long long>(digests[p]),
                                static_cast<unsigned long long>(reference));
                    ++mismatches;
                }
            }
            std::printf("    {%d, %d, 0x%016llX},\n", entry.width, entry.height,
                        static_cast<unsigned long long>(reference));
        } else {
            std::printf("%dx%d 0x%016llX\n", entry.width, entry.height,
                        static_cast<unsigned long long>(digests.front()));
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

// A 12-megapixel photo written as PNG: libpng at its defaults (how filterhost wrote PNG
// before), the host's writer on one thread and on every core, the ways of compressing that
// were weighed against each other, and the same photo as JPEG for scale. Each reports the
// bytes it wrote beside its time.
//
// The photo is a 4000 x 3000 crop of a desktop wallpaper (PNG_BENCH_PHOTO names another JPEG
// or PNG); without one, smooth shading with fine noise stands in.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codecs/image_codec.h"
#include "codecs/png_idat_compressor.h"

#if PNG_BENCH_WITH_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using filterhost::Image;

constexpr std::int32_t kWidth = 4000;
constexpr std::int32_t kHeight = 3000;
constexpr const char* kDefaultPhoto =
    "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

Image Generated() {
    Image image = std::move(*Image::Create(kWidth, kHeight, false, {}));
    std::uint32_t state = 1;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = image.Row(y);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>(state >> 29) - 4;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + noise, 0, 255));
            row[3 * x + 1] =
                static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + noise, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(
                std::clamp((x + y) * 255 / (kWidth + kHeight) - noise, 0, 255));
        }
    }
    return image;
}

// The photo, cropped to 4000 x 3000 from its middle; decoded once.
const Image& Photo() {
    static const Image photo = [] {
        const char* path = std::getenv("PNG_BENCH_PHOTO");
        std::FILE* file = std::fopen(path != nullptr ? path : kDefaultPhoto, "rb");
        if (file == nullptr) {
            return Generated();
        }
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(file);
        auto decoded = filterhost::DecodeImage(bytes.data(), bytes.size(), {});
        if (!decoded) {
            return Generated();
        }
        // A smaller picture is repeated to fill the size.
        const Image& whole = decoded->image;
        Image crop = std::move(*Image::Create(kWidth, kHeight, false, {}));
        const std::int32_t left = std::max(0, (whole.width() - kWidth) / 2);
        const std::int32_t top = std::max(0, (whole.height() - kHeight) / 2);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            const std::uint8_t* from = whole.Row((top + y) % whole.height());
            for (std::int32_t x = 0; x < kWidth; ++x) {
                std::memcpy(crop.Row(y) + 3 * x, from + 3 * ((left + x) % whole.width()), 3);
            }
        }
        return crop;
    }();
    return photo;
}

void SetCounters(benchmark::State& state, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["MP/s"] = benchmark::Counter(kWidth * double{kHeight} / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// A stream that counts what is written to it and keeps none of it, so that the figures are
// the encoder's alone.
ssize_t CountBytes(void* cookie, const char*, std::size_t size) {
    *static_cast<std::size_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
}

// Writes through EncodeImage; the bytes written.
std::size_t EncodeCounted(const Image& image, const filterhost::FormatInfo& format,
                          const filterhost::EncodeOptions& options) {
    std::size_t size = 0;
    cookie_io_functions_t functions{};
    functions.write = CountBytes;
    std::FILE* out = fopencookie(&size, "w", functions);
    const filterhost::Status status = filterhost::EncodeImage(image, {}, format, options, out);
    std::fclose(out);
    if (!status) {
        std::fprintf(stderr, "%s\n", status.reason().c_str());
        std::abort();
    }
    return size;
}

void WriteToVector(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// How filterhost wrote PNG before: libpng's rows at its defaults (zlib level 6, the adaptive
// filter heuristic).
void BM_PngLibpngDefaults(benchmark::State& state) {
    const Image& image = Photo();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)) != 0) {
            std::abort();
        }
        png_set_write_fn(png, &out, WriteToVector, nullptr);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            png_write_row(png, image.Row(y));
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, out.size());
}
BENCHMARK(BM_PngLibpngDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's PNG writer; the argument is the thread count, 0 for every core.
void BM_PngHost(benchmark::State& state) {
    const Image& image = Photo();
    filterhost::EncodeOptions options;
    options.threads = static_cast<unsigned>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeCounted(image, filterhost::kPngFormat, options);
    }
    SetCounters(state, bytes);
}
BENCHMARK(BM_PngHost)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The three efforts (0 fast, 1 default, 2 small) on every core.
void BM_PngEffort(benchmark::State& state) {
    const Image& image = Photo();
    filterhost::EncodeOptions options;
    options.png_effort = static_cast<filterhost::PngEffort>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeCounted(image, filterhost::kPngFormat, options);
    }
    SetCounters(state, bytes);
}
BENCHMARK(BM_PngEffort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same photo as JPEG at the host's default quality: the time PNG is held to.
void BM_Jpeg(benchmark::State& state) {
    const Image& image = Photo();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = EncodeCounted(image, filterhost::kJpegFormat, {});
    }
    SetCounters(state, bytes);
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The choices weighed: filter (0-4 fixed, 5 adaptive), zlib level, strategy (0 default,
// 1 filtered, 2 run lengths, 3 Huffman codes only), threads; and for bands that shrink below
// retry% at that level, the level and strategy they are compressed at again.
void BM_PngBands(benchmark::State& state) {
    const Image& image = Photo();
    filterhost::PngCompression settings;
    settings.filter = static_cast<filterhost::PngFilter>(state.range(0));
    settings.passes = {{static_cast<int>(state.range(1)),
                        static_cast<filterhost::PngStrategy>(state.range(2)), 1}};
    settings.threads = static_cast<unsigned>(state.range(3));
    if (state.range(4) != 0) {
        settings.passes.push_back({static_cast<int>(state.range(5)),
                                   static_cast<filterhost::PngStrategy>(state.range(6)),
                                   state.range(4) / 100.0});
    }
    const filterhost::PngRowSource rows = [&image](std::int32_t y, std::uint8_t*) {
        return image.Row(y);
    };
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto pieces =
            filterhost::CompressPngRows(rows, kHeight, 3 * std::size_t{kWidth}, 3, settings);
        bytes = 0;
        for (const auto& piece : *pieces) {
            bytes += piece.size();
        }
    }
    SetCounters(state, bytes);
}
BENCHMARK(BM_PngBands)
    ->ArgNames({"filter", "level", "strategy", "threads", "retry%", "then", "strategy"})
    ->ArgsProduct({{2, 4, 5}, {1, 2, 3, 6}, {0, 1}, {1}, {0}, {0}, {0}})
    ->ArgsProduct({{4}, {1}, {2, 3}, {1}, {0}, {0}, {0}})
    ->ArgsProduct({{4, 5}, {1, 2, 3}, {0, 1, 2, 3}, {0}, {0}, {0}, {0}})
    ->ArgsProduct({{5}, {1}, {0}, {1, 0}, {50}, {6}, {1}})
    ->ArgsProduct({{5}, {1}, {0}, {1}, {50}, {3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if PNG_BENCH_WITH_LIBDEFLATE
// libdeflate over the whole filtered picture at once, on one thread: it has no streaming or
// flush, so its output cannot be cut into bands that join into one stream.
void BM_PngLibdeflate(benchmark::State& state) {
    const Image& image = Photo();
    const auto filter = static_cast<filterhost::PngFilter>(state.range(0));
    const std::size_t line = 3 * std::size_t{kWidth} + 1;
    std::vector<std::uint8_t> filtered(line * kHeight);
    std::vector<std::uint8_t> scratch(5 * line);
    libdeflate_compressor* compressor =
        libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::int32_t y = 0; y < kHeight; ++y) {
            // Fixed filters only: the heuristic's pick is the bands' business.
            filterhost::FilterPngRow(filter, y > 0 ? image.Row(y - 1) : nullptr, image.Row(y),
                                     line - 1, 3, filtered.data() + line * y);
        }
        bytes = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(),
                                         out.size());
    }
    libdeflate_free_compressor(compressor);
    SetCounters(state, bytes);
}
BENCHMARK(BM_PngLibdeflate)
    ->ArgNames({"filter", "level"})
    ->ArgsProduct({{2, 4}, {1, 3, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();

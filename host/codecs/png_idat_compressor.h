// The pixel data of a PNG file (what its IDAT chunks hold): rows filtered and compressed into
// one zlib stream. The rows are cut into bands of a fixed size, and the bands are filtered and
// deflated on several threads at once; each band but the last ends with a sync flush, so that
// their deflate output joins into one stream, as parallel gzip compressors do. Each band starts
// from the 32 KiB of filtered data before it as its dictionary, so the join costs a few bytes.
//
// The bands depend on the picture's size alone, never on the thread count: the stream is the
// same byte for byte whatever the number of threads.

#ifndef RIPPLE_HOST_PNG_IDAT_COMPRESSOR_H
#define RIPPLE_HOST_PNG_IDAT_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "picture/expected.h"

namespace filterhost {

// PNG's five row filters, and the usual heuristic that picks for each row the filter whose
// output has the smallest sum of magnitudes.
enum class PngFilter { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kAdaptive = 5 };

// zlib's strategies: Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY.
enum class PngStrategy { kDefault, kFiltered, kRle, kHuffmanOnly };

// One way of compressing a band, tried when the smallest output so far is below `below`
// times the band's size (1 or more: always). The first pass always runs.
struct PngPass {
    int level = 1;  // zlib's 1 (fastest) to 9 (smallest)
    PngStrategy strategy = PngStrategy::kDefault;
    double below = 1;
};

// How the bands are compressed: each band by its passes in turn, keeping the smallest output.
// By default zlib's fastest level first: noisy photos gain little from a thorough search.
// Bands that shrink below half (smooth photos) are tried again at level 4 with Z_FILTERED,
// which beats libpng's defaults on them at a third of the time, and bands still below a fifth
// (drawings, flat colour) at libpng's own settings, level 6 with Z_FILTERED.
struct PngCompression {
    PngFilter filter = PngFilter::kAdaptive;
    std::vector<PngPass> passes = {{1, PngStrategy::kDefault, 1},
                                   {4, PngStrategy::kFiltered, 0.5},
                                   {6, PngStrategy::kFiltered, 0.2}};
    unsigned threads = 0;  // 0: as many as the machine runs at once
};

// Row `y` of the picture, `row_bytes` bytes in PNG sample order. `scratch` has room for one
// row; the result may point into it or anywhere else that stays valid until the next call on
// the same thread. Called from several threads at once.
using PngRowSource = std::function<const std::uint8_t*(std::int32_t y, std::uint8_t* scratch)>;

// Filter type byte then the filtered row: `row_bytes` + 1 bytes into `out`. `previous` is the
// row above, or null for the first row. `pixel_bytes` is the filters' distance to the left.
// Never picks kAdaptive for `out[0]`; that value asks for the heuristic.
void FilterPngRow(PngFilter filter, const std::uint8_t* previous, const std::uint8_t* row,
                  std::size_t row_bytes, std::size_t pixel_bytes, std::uint8_t* out);

// The zlib stream of `height` rows (at least one), as pieces to be written one after another:
// the bands' output, the first starting with the zlib header and the last ending with the
// checksum.
Expected<std::vector<std::vector<std::uint8_t>>> CompressPngRows(const PngRowSource& rows,
                                                                 std::int32_t height,
                                                                 std::size_t row_bytes,
                                                                 std::size_t pixel_bytes,
                                                                 const PngCompression& settings);

}  // namespace filterhost

#endif  // RIPPLE_HOST_PNG_IDAT_COMPRESSOR_H

/*
 * Turns a picture's rows into one zlib stream, filtering and deflating it in bands on several
 * threads. CompressPngRows cuts the height into bands, and workers claim them through an atomic
 * counter, so a band's data is touched by one thread and needs no lock. CompressBand primes a raw
 * deflate stream with the filtered rows before its band, then FilterRows hands it one filtered row
 * at a time for Deflate to append. Once the threads are joined, the bands' checksums are combined
 * in picture order and a single zlib header and trailer go around the pieces.
 */
#include "codecs/png_idat_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace filterhost {

namespace {

// Enough rows in a band that a photo loses well under 0.1% to the joins (each band starts a
// new deflate block, and ends with a 5-byte flush), and few enough that a 12-megapixel
// picture keeps every core busy.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// Deflate's matches reach back at most this far, so a longer dictionary would gain nothing. It
// agrees with the window size given to deflateInit2 and the one stated in the stream's header.
constexpr std::size_t kWindowBytes = 32768;

// Picks whichever neighbour (left a, above b, upper left c) lies nearest to a + b - c. With a =
// 10, b = 20, c = 12 the estimate is 18 and the distances are 8, 2 and 6, so b wins. Ties go to a,
// then b: a decoder repeats the same choice, so the order of the tests is part of the format.
std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// Writes the n filtered bytes without the type byte. Neighbours outside the picture count as 0,
// and differences wrap modulo 256: 3 - 5 is stored as 254, which a decoder adds back to 5 to get
// 3. kAdaptive is no filter of its own, and FilterPngRow splits it into the five real ones before
// calling here.
void FilterWith(PngFilter filter, const std::uint8_t* previous, const std::uint8_t* row,
                std::size_t n, std::size_t bpp, std::uint8_t* out) {
    auto up = [&](std::size_t i) -> std::uint8_t { return previous != nullptr ? previous[i] : 0; };
    switch (filter) {
        case PngFilter::kNone:
        case PngFilter::kAdaptive:
            std::memcpy(out, row, n);
            return;
        case PngFilter::kSub:
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
            }
            return;
        case PngFilter::kUp:
            if (previous == nullptr) {
                std::memcpy(out, row, n);
                return;
            }
            for (std::size_t i = 0; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
            }
            return;
        case PngFilter::kAverage:
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned left = i >= bpp ? row[i - bpp] : 0;
                // The sum is taken in a wider type than a byte, as the format's average needs: 255
                // and 253 give 508 and halve to 254, with no carry lost.
                out[i] = static_cast<std::uint8_t>(row[i] - ((left + up(i)) >> 1));
            }
            return;
        case PngFilter::kPaeth: {
            // The first pixel has nothing to its left, and with a and c both 0 Paeth yields b, so
            // these bytes are filtered as Up. The minimum keeps the loop inside a row shorter than
            // one pixel.
            const std::size_t head = std::min(bpp, n);
            for (std::size_t i = 0; i < head; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] - up(i));
            }
            // With b and c both 0 the estimate equals a, so the left byte is chosen every time.
            if (previous == nullptr) {
                // Paeth of a first row is Sub.
                for (std::size_t i = head; i < n; ++i) {
                    out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
                }
                return;
            }
            for (std::size_t i = head; i < n; ++i) {
                out[i] = static_cast<std::uint8_t>(
                    row[i] - Paeth(row[i - bpp], previous[i], previous[i - bpp]));
            }
            return;
        }
    }
}

// The heuristic's measure: filtered bytes read as signed, their magnitudes summed.
std::uint64_t Magnitude(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // 255 stands for -1 and adds 1, while 128 adds 128, so small steps up and small steps down
        // score equally low.
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    }
    return sum;
}

// Rows [first, end) and what compressing them gave. The output is bare deflate data until
// CompressPngRows adds the header and trailer. An empty `failure` means success, and 1 is the
// Adler-32 of no bytes at all.
struct Band {
    std::int32_t first = 0;
    std::int32_t end = 0;
    std::vector<std::uint8_t> output;
    uLong adler = 1;
    std::uint64_t length = 0;  // filtered bytes in
    std::string failure;
};

// What the workers share, read but not changed by them. The pointers refer to CompressPngRows's
// own arguments, which stay alive because it joins its threads before it returns.
struct BandWork {
    const PngRowSource* rows;
    std::size_t row_bytes;
    std::size_t pixel_bytes;
    const PngCompression* settings;
    std::int32_t height;
    std::int32_t rows_per_band;
};

// Filters rows [first, end) into `sink`, one filtered row at a time; `previous` and `current`
// have room for a row and `filtered` for a filtered one (adaptive: five of them).
template <typename Sink>
void FilterRows(const BandWork& work, std::int32_t first, std::int32_t end,
                std::vector<std::uint8_t>& previous, std::vector<std::uint8_t>& current,
                std::vector<std::uint8_t>& filtered, Sink&& sink) {
    bool have_previous = false;
    // Filters work on the unfiltered row above, so a band that starts below the top fetches that
    // row first. Its filtered bytes then match what one pass over the whole picture would give.
    if (first > 0) {
        const std::uint8_t* row = (*work.rows)(first - 1, current.data());
        std::memcpy(previous.data(), row, work.row_bytes);
        have_previous = true;
    }
    const std::size_t line = work.row_bytes + 1;
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint8_t* row = (*work.rows)(y, current.data());
        const std::uint8_t* above = have_previous ? previous.data() : nullptr;
        const std::uint8_t* chosen = filtered.data();
        FilterPngRow(work.settings->filter, above, row, work.row_bytes, work.pixel_bytes,
                     filtered.data());
        if (work.settings->filter == PngFilter::kAdaptive) {
            // FilterPngRow left the candidates beside each other; take the smallest.
            std::uint64_t best = UINT64_MAX;
            for (int f = 0; f < 5; ++f) {
                const std::uint8_t* candidate =
                    filtered.data() + line * static_cast<std::size_t>(f);
                const std::uint64_t m = Magnitude(candidate + 1, work.row_bytes);
                // Strictly smaller, so a tie keeps the lower filter number and the choice is the
                // same on every run. That matters because the rows before a band are filtered a
                // second time for its dictionary.
                if (m < best) {
                    best = m;
                    chosen = candidate;
                }
            }
        }
        sink(chosen, line);
        // The source's pointer holds only until its next call on this thread, so the row is copied
        // before the loop asks for another.
        std::memmove(previous.data(), row, work.row_bytes);
        have_previous = true;
    }
}

// Compresses `size` bytes into `output` from `used` on; `output` is sized ahead (to zlib's
// bound) and only grows when that was not enough.
bool Deflate(z_stream& stream, std::vector<std::uint8_t>& output, std::size_t& used,
             const std::uint8_t* data, std::size_t size, int flush) {
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;  // what uInt surely holds
    for (;;) {
        const std::size_t in = std::min(size, kMostAtOnce);
        // Only the last piece of the input carries the caller's flush, since an earlier one would
        // end the block or the stream too soon.
        const int step = in < size ? Z_NO_FLUSH : flush;
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(in);
        int result = Z_OK;
        do {
            // Keeps room for deflate to make progress, and more than the few bytes a flush marker
            // takes, so that a sync flush is not repeated for lack of space. The added constant
            // lets even an empty buffer grow.
            if (output.size() - used < 64) {
                output.resize(output.size() * 2 + 65536);
            }
            const std::size_t room = std::min(output.size() - used, kMostAtOnce);
            stream.next_out = output.data() + used;
            stream.avail_out = static_cast<uInt>(room);
            result = deflate(&stream, step);
            used += room - stream.avail_out;
            // Z_BUF_ERROR only says that this call had nothing left to do, as when the call before
            // it filled the output exactly. It is not a failure of the stream.
            if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) {
                return false;
            }
            // zlib is done with this step once it leaves output room unused.
        } while (stream.avail_out == 0 || (step == Z_FINISH && result != Z_STREAM_END));
        data += in;
        size -= in;
        if (size == 0) {
            return true;
        }
    }
}

int ZlibStrategy(PngStrategy strategy) {
    switch (strategy) {
        case PngStrategy::kDefault:
            break;
        case PngStrategy::kFiltered:
            return Z_FILTERED;
        case PngStrategy::kRle:
            return Z_RLE;
        case PngStrategy::kHuffmanOnly:
            return Z_HUFFMAN_ONLY;
    }
    return Z_DEFAULT_STRATEGY;
}

// Runs one pass over a band, replacing its output, checksum and length. It reports through
// `band.failure` but does not clear an old message, so the caller hands in a band whose `failure`
// is empty. Running out of memory is caught here, so that deflateEnd still runs and no exception
// leaves a worker thread.
void CompressBand(const BandWork& work, int level, PngStrategy strategy, Band& band) {
    const std::size_t line = work.row_bytes + 1;
    const bool last = band.end == work.height;
    z_stream stream{};
    band.output.clear();
    band.adler = 1;
    band.length = 0;
    // Negative window bits ask for raw deflate, with no zlib header or checksum: the bands'
    // outputs are joined, and the whole stream may carry only one of each.
    if (deflateInit2(&stream, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8,
                     ZlibStrategy(strategy)) != Z_OK) {
        band.failure = "not enough memory to compress a PNG";
        return;
    }
    try {
        std::vector<std::uint8_t> previous(work.row_bytes);
        std::vector<std::uint8_t> current(work.row_bytes);
        const int candidates = work.settings->filter == PngFilter::kAdaptive ? 5 : 1;
        std::vector<std::uint8_t> filtered(line * static_cast<std::size_t>(candidates));

        // The dictionary: the filtered rows just before the band, as the decoder will have
        // them in its window.
        if (band.first > 0) {
            // Enough whole rows to fill the window, rounded up, but no more than lie above the
            // band. For lines of 3001 bytes that is (32768 + 3000) / 3001 = 11 rows, or 33011
            // bytes, of which the last 32768 are kept.
            const auto back = static_cast<std::int32_t>(std::min<std::size_t>(
                (kWindowBytes + line - 1) / line, static_cast<std::size_t>(band.first)));
            std::vector<std::uint8_t> window;
            window.reserve(static_cast<std::size_t>(back) * line);
            FilterRows(work, band.first - back, band.first, previous, current, filtered,
                       [&](const std::uint8_t* bytes, std::size_t n) {
                           window.insert(window.end(), bytes, bytes + n);
                       });
            const std::size_t take = std::min(window.size(), kWindowBytes);
            deflateSetDictionary(&stream, window.data() + window.size() - take,
                                 static_cast<uInt>(take));
        }

        const std::uint64_t in_bytes =
            static_cast<std::uint64_t>(band.end - band.first) * static_cast<std::uint64_t>(line);
        // The bound is for the whole band, so the buffer seldom has to grow. The count is capped
        // first because uLong can be 32 bits wide, and Deflate enlarges the buffer if the estimate
        // falls short.
        band.output.resize(deflateBound(&stream, static_cast<uLong>(std::min<std::uint64_t>(
                                                     in_bytes, ULONG_MAX))) +
                           64);
        std::size_t used = 0;
        bool ok = true;
        FilterRows(work, band.first, band.end, previous, current, filtered,
                   [&](const std::uint8_t* bytes, std::size_t n) {
                       // FilterRows cannot be stopped midway, so after a failure the remaining
                       // rows are just ignored.
                       if (!ok) {
                           return;
                       }
                       // A raw stream leaves the checksum to its caller. It covers the filtered
                       // bytes, type bytes included, because those are what a decoder gets back
                       // from inflating.
                       band.adler = adler32_z(band.adler, bytes, n);
                       band.length += n;
                       ok = Deflate(stream, band.output, used, bytes, n, Z_NO_FLUSH);
                   });
        // Every band but the last ends on a byte boundary with no final block, so that the
        // next band's blocks follow on.
        ok = ok && Deflate(stream, band.output, used, nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
        // The size must be what was really written: CompressPngRows compares it between passes and
        // passes the vector on as it is.
        band.output.resize(used);
        if (!ok) {
            band.failure = "PNG compression failed";
        }
    } catch (const std::bad_alloc&) {
        band.failure = "not enough memory to compress a PNG";
    }
    deflateEnd(&stream);
}

// Gives 0 to 3 for the top two bits of the header's second byte; levels 1, 4, 6 and 9 give 0, 1, 2
// and 3. Decoding does not depend on it.
std::uint8_t HeaderLevelBits(int level) {
    // FLEVEL as zlib itself writes it: a hint of how hard the compressor tried.
    if (level <= 1) {
        return 0;
    }
    if (level <= 5) {
        return 1;
    }
    return level == 6 ? 2 : 3;
}

}  // namespace

// With kAdaptive this writes five whole lines, so `out` needs 5 * (row_bytes + 1) bytes, and
// FilterRows makes the choice among them. Any other filter writes one line.
void FilterPngRow(PngFilter filter, const std::uint8_t* previous, const std::uint8_t* row,
                  std::size_t row_bytes, std::size_t pixel_bytes, std::uint8_t* out) {
    if (filter != PngFilter::kAdaptive) {
        out[0] = static_cast<std::uint8_t>(filter);
        FilterWith(filter, previous, row, row_bytes, pixel_bytes, out + 1);
        return;
    }
    // Every candidate, one after another: what the heuristic picks from.
    for (int f = 0; f < 5; ++f) {
        std::uint8_t* candidate = out + (row_bytes + 1) * static_cast<std::size_t>(f);
        // The enumerators have the values of PNG's filter type bytes, so the loop counter serves
        // as both.
        candidate[0] = static_cast<std::uint8_t>(f);
        FilterWith(static_cast<PngFilter>(f), previous, row, row_bytes, pixel_bytes, candidate + 1);
    }
}

Expected<std::vector<std::vector<std::uint8_t>>> CompressPngRows(const PngRowSource& rows,
                                                                 std::int32_t height,
                                                                 std::size_t row_bytes,
                                                                 std::size_t pixel_bytes,
                                                                 const PngCompression& settings) {
    try {
        const std::size_t line = row_bytes + 1;
        // A 4000-pixel RGB row at 8 bits makes a line of 12001 bytes, so a band gets 1048576 /
        // 12001 = 87 rows, and 3000 rows make 35 bands, the last with 42. A line longer than a
        // whole band still gets a band to itself. The clamp needs a height of at least 1.
        const auto rows_per_band = static_cast<std::int32_t>(
            std::clamp<std::size_t>(kBandBytes / line, 1, static_cast<std::size_t>(height)));
        BandWork work{&rows, row_bytes, pixel_bytes, &settings, height, rows_per_band};
        std::vector<Band> bands(
            static_cast<std::size_t>((height + rows_per_band - 1) / rows_per_band));
        for (std::size_t b = 0; b < bands.size(); ++b) {
            bands[b].first = static_cast<std::int32_t>(b) * rows_per_band;
            bands[b].end = std::min(height, bands[b].first + rows_per_band);
        }

        std::atomic<std::size_t> next{0};
        auto worker = [&]() {
            for (std::size_t b = next.fetch_add(1); b < bands.size(); b = next.fetch_add(1)) {
                Band& band = bands[b];
                for (std::size_t p = 0; p < settings.passes.size(); ++p) {
                    const PngPass& pass = settings.passes[p];
                    if (p == 0) {
                        CompressBand(work, pass.level, pass.strategy, band);
                        continue;
                    }
                    // Judged against the best output so far. With the default passes, a band of
                    // 1000000 bytes that came to 400000 is tried again, being below half; if that
                    // gives 300000, the third pass is skipped, as it needs less than 200000.
                    if (!band.failure.empty() ||
                        static_cast<double>(band.output.size()) >=
                            pass.below * static_cast<double>(band.length)) {
                        continue;
                    }
                    // Emptying the band also clears its row range, which has to be put back before
                    // the next pass.
                    Band best = std::exchange(band, Band{});
                    band.first = best.first;
                    band.end = best.end;
                    CompressBand(work, pass.level, pass.strategy, band);
                    // The same data and checksum either way; a pass that fails or comes out
                    // larger leaves the best so far standing whole.
                    if (!band.failure.empty() || band.output.size() >= best.output.size()) {
                        band = std::move(best);
                    }
                }
            }
        };
        // The calling thread is one of the workers, so helpers are counted from 1.
        // hardware_concurrency may answer 0, and threads beyond the number of bands would find no
        // work.
        unsigned threads = settings.threads != 0
                               ? settings.threads
                               : std::max(1u, std::thread::hardware_concurrency());
        threads = static_cast<unsigned>(std::min<std::size_t>(threads, bands.size()));
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(worker);
            } catch (const std::system_error&) {
                break;  // fewer threads: the same bytes, later
            }
        }
        worker();
        // The bands may be read only after this, when no helper can still be writing to one.
        for (std::thread& helper : helpers) {
            helper.join();
        }

        std::vector<std::vector<std::uint8_t>> pieces;
        pieces.reserve(bands.size());
        uLong adler = 1;
        for (Band& band : bands) {
            if (!band.failure.empty()) {
                return Failure{band.failure};
            }
            // Works out the checksum of the joined data from the two checksums and the second
            // length, without reading the bytes again. The bands must be taken in picture order.
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
            pieces.push_back(std::move(band.output));
        }
        const std::uint8_t cmf = 0x78;  // deflate, 32 KiB window
        auto flg = static_cast<std::uint8_t>(
            HeaderLevelBits(settings.passes.empty() ? 6 : settings.passes.front().level) << 6);
        // The two header bytes, read as one big-endian number, must divide by 31. For level 1,
        // 0x7800 leaves 30, so 1 is added and the header is 78 01. The outer remainder turns 31
        // into 0 when nothing is needed.
        flg = static_cast<std::uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
        const std::uint8_t header[] = {cmf, flg};
        pieces.front().insert(pieces.front().begin(), header, header + 2);
        const std::uint8_t trailer[] = {
            static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
            static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
        // With a single band this is the same piece that just got the header.
        pieces.back().insert(pieces.back().end(), trailer, trailer + 4);
        return pieces;
    } catch (const std::bad_alloc&) {
        return Failure{"not enough memory to compress a PNG"};
    }
}

}  // namespace filterhost

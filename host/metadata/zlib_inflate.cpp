#include "metadata/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace filterhost {

namespace {

// zlib counts a call's input and output in uInt, which may be narrower than size_t.
constexpr std::size_t kMostPerCall = std::numeric_limits<uInt>::max();

// The output starts this large and doubles, never past the limit, so a stream that claims
// much but holds little costs little.
constexpr std::size_t kFirstOutputBytes = 4096;

class InflateStream {
  public:
    InflateStream() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~InflateStream() {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    bool ready() const { return ready_; }
    z_stream& operator*() { return stream_; }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> InflateZlib(const std::uint8_t* data, std::size_t size,
                                                     std::size_t limit) {
    try {
        InflateStream inflater;
        if (!inflater.ready()) {
            return std::nullopt;
        }
        z_stream& stream = *inflater;
        std::vector<std::uint8_t> out;
        std::size_t in_at = 0;
        std::size_t out_at = 0;
        // Past the limit, one byte more is asked for: a stream that ends there with only its
        // check left fits, one that gives the byte does not.
        std::uint8_t beyond = 0;
        while (true) {
            if (out_at == out.size() && out.size() < limit) {
                // Reserved exactly, as resize alone might take twice what it needs.
                const std::size_t grown =
                    std::min(limit, std::max(kFirstOutputBytes, 2 * out.size()));
                out.reserve(grown);
                out.resize(grown);
            }
            const bool full = out_at == out.size();
            stream.next_in = const_cast<Bytef*>(data + in_at);
            stream.avail_in = static_cast<uInt>(std::min(kMostPerCall, size - in_at));
            stream.next_out = full ? &beyond : out.data() + out_at;
            stream.avail_out =
                full ? 1 : static_cast<uInt>(std::min(kMostPerCall, out.size() - out_at));
            const uInt in_before = stream.avail_in;
            const uInt out_before = stream.avail_out;
            const int status = inflate(&stream, Z_NO_FLUSH);
            in_at += in_before - stream.avail_in;
            const std::size_t produced = out_before - stream.avail_out;
            if (full && produced != 0) {
                return std::nullopt;  // more than the limit
            }
            out_at += full ? 0 : produced;
            if (status == Z_STREAM_END) {
                out.resize(out_at);
                return out;
            }
            // Anything else but progress is a damaged stream, one cut short (no input left to
            // make progress with), or one that needs a dictionary.
            if ((status != Z_OK && status != Z_BUF_ERROR) ||
                (in_before == stream.avail_in && produced == 0)) {
                return std::nullopt;
            }
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace filterhost

// Decodes bytes as a gzip stream with our decoder and with zlib, which must
// agree: the same text, or both refusing. The first byte chooses what the
// rest is: the stream itself, or text that zlib compresses (at a level and
// strategy the byte also picks) before one byte of the stream is changed or
// the stream is cut, so that most inputs are nearly valid streams.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/require.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/gzip_source.hpp"
#include "sylvex/load_failure.hpp"

namespace {

using torvane_fuzz::require;

// Members in a row, zero bytes allowed after the last, as GzipSource reads them.
std::optional<std::string> zlib_decode(std::string_view data) {
  std::string text;
  do {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    char out[16384];
    while (status == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      status = inflate(&stream, Z_NO_FLUSH);
      text.append(out, sizeof out - stream.avail_out);
      if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // cut short
    }
    const std::size_t used = data.size() - stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    data.remove_prefix(used);
    while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  } while (!data.empty());
  return text;
}

std::optional<std::string> our_decode(std::string_view data, std::size_t piece) {
  sylvex::MemorySource source(data, piece);
  sylvex::GzipSource gzip(source);
  std::string text;
  try {
    for (std::string_view chunk = gzip.next_chunk(); !chunk.empty(); chunk = gzip.next_chunk()) text += chunk;
  } catch (const sylvex::LoadFailure& failure) {
    require(failure.problem() == sylvex::LoadProblem::corrupt_gzip, "a bad stream is corrupt gzip");
    return std::nullopt;
  }
  return text;
}

std::string zlib_encode(std::string_view text, int level, int strategy) {
  z_stream stream{};
  require(deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 9, strategy) == Z_OK, "deflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK || status == Z_BUF_ERROR) {
    char piece[16384];
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    status = deflate(&stream, Z_FINISH);
    out.append(piece, sizeof piece - stream.avail_out);
  }
  require(status == Z_STREAM_END, "deflate");
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string stream;
  if ((mode & 1) == 0) {
    stream = std::string("\x1f\x8b", 2) + std::string(rest);
  } else {
    static constexpr int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    stream = zlib_encode(rest, (mode >> 1) % 10, strategies[(mode >> 4) % 5]);
    // The last two bytes of the input say where to change a byte, and to what,
    // or (a zero change) where to cut.
    if (rest.size() >= 2 && (mode & 0x80) != 0) {
      const std::size_t where = static_cast<unsigned char>(rest[rest.size() - 2]) * stream.size() / 256;
      const auto change = static_cast<unsigned char>(rest.back());
      if (change == 0) {
        stream.resize(where);
      } else if (where < stream.size()) {
        stream[where] = static_cast<char>(stream[where] ^ change);
      }
    }
  }
  const std::optional<std::string> expected = zlib_decode(stream);
  const std::optional<std::string> decoded = our_decode(stream, 1 + mode % 97);
  require(expected.has_value() == decoded.has_value(), "decodes exactly when zlib does");
  if (expected) require(*expected == *decoded, "decodes to zlib's text");
  return 0;
}

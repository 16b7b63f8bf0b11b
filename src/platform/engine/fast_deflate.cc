// zlib's fastest level for the streams the PDF surface compresses.
//
// cairo opens every compressed PDF stream (page contents, font subsets) with
// zlib's default level and gives no way to choose another. The programs link
// cairo statically with `--wrap=deflateInit_` (see the top CMakeLists.txt), so
// its call lands here: the default level becomes the fastest one, which costs
// a fraction of the default's time for a few per cent more bytes. A level
// asked for explicitly is kept. In the shared library nothing calls this.
#include <zlib.h>

extern "C" int __wrap_deflateInit_(z_streamp stream, int level, const char* version, int stream_size) {
  if (level == Z_DEFAULT_COMPRESSION) level = Z_BEST_SPEED;
  return deflateInit2_(stream, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY, version, stream_size);
}

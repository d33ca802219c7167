#pragma once

#include "apis/middlewares/basic.h"
#include "base/error.h"

namespace orvell::middlewares {

struct GzipConfig {
  // -2 (Huffman coding only), -1 or 0 (the default level), 1 (fastest) to 9
  // (smallest).
  int level = 0;
  // Bodies shorter than this are sent uncompressed; negative counts as 0.
  long long min_length = 0;
};

// Compresses the responses of clients that accept gzip. Fails with
// "invalid gzip level" for a level outside -2..9.
Result<Middleware> GzipWithConfig(GzipConfig config);
// With the default configuration.
Middleware Gzip();

}  // namespace orvell::middlewares

/*
 * Starts libmpg123 once, makes a handle, replaces its output formats and opens it for feeding, and
 * yields null when the handle cannot be made or opened.
 */
#include "platform/acm/mpeg_feed.h"

#include <mutex>

namespace plat::acm {

mpg123_handle* NewMpegFeedDecoder(int channels) {
  // The library's start, once for the process, whichever family decodes
  // first.
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (!h) return nullptr;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
  // Clears the formats a new handle accepts, so that only those added below remain.
  mpg123_format_none(h);
  const long* rates;
  size_t count;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(h, rates[i], channels, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(h) != MPG123_OK) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

}  // namespace plat::acm

// Feeds bytes to the image decoder chain, then reads every decoded pixel and
// converts the image, so that a wrong size or pitch shows as a bad access.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/files/stream.h"
#include "engine/image/base_image.h"
#include "engine/image/decode_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size > 0x7FFFFFFF) return 0;
  SetMaxImageBytes(uint64_t{1} << 22);  // keeps each run short
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  MemoryStream* stream = OpenMemoryStream(data, static_cast<uint32_t>(size));
  if (!stream) return 0;
  BASEIMAGE image;
  int result = DecodeImageStream(&settings, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), &image);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  if (result != 0) return 0;

  uint32_t sum = CalcBaseImageDataSize(&image);
  if (DecodeDxtBaseImage(&image) == 0) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        int c[4];
        GetBaseImagePixelRGBA(&image, x, y, &c[0], &c[1], &c[2], &c[3]);
        sum += static_cast<uint32_t>(c[0] + c[1] + c[2] + c[3]);
      }
    }
    BASEIMAGE argb{};
    if (AllocBaseImageARGB8(image.width, image.height, &argb) == 0) {
      BlitWholeBaseImage(0, 0, &image, &argb);
      sum += static_cast<const uint8_t*>(argb.pixels)[0];
    }
    FreeBaseImage(&argb);
    GetBaseImageAlphaKind(&image);
  }
  FreeBaseImage(&image);
  return sum == 0x12345678 ? 1 : 0;
}

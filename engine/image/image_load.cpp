// The decoder chain and the loads from files and memory images.
#include <atomic>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/memory_stream.h"
#include "engine/image/image_core.h"
#include "engine/image/image_decoders.h"

namespace zt {

// DecodeImageStream walks this array up to the null entry, so the null must stay last. The order
// decides who sees a stream first: the first decoder to return 0 wins, so a decoder must return
// nonzero for data it does not recognise, or the ones after it are not tried.
const ImageDecoder ImageDecoderList[] = {
    DecodeBmpImage, DecodeJpegImage, DecodePngImage, DecodeBgraImage, DecodeTgaImage, DecodeDdsImage, nullptr,
};

namespace {

// The switch of the decode running on this thread: one per thread, so not a
// field of the images' record.
thread_local int t_decodeBmpAlphaCheck = 0;

// Sets this thread's decode switch for one call and puts the old one back.
class ScopedBmpAlphaCheck {
 public:
  // Keeping the old value lets decodes nest: a user decoder that loads another image on this
  // thread finds its own setting again when the inner decode ends.
  explicit ScopedBmpAlphaCheck(int flag) : saved_(t_decodeBmpAlphaCheck) { t_decodeBmpAlphaCheck = flag; }
  ~ScopedBmpAlphaCheck() { t_decodeBmpAlphaCheck = saved_; }
  ScopedBmpAlphaCheck(const ScopedBmpAlphaCheck&) = delete;
  ScopedBmpAlphaCheck& operator=(const ScopedBmpAlphaCheck&) = delete;

 private:
  int saved_;
};

// An attempt starts at byte 0 with a zeroed record, since a decoder that failed before it may have
// read ahead or filled some fields. The memset drops pointers without freeing them, so a failing
// decoder must release its own buffers.
int TryDecoder(ImageDecoder decoder, const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  functions->Seek(stream, 0, 0);
  std::memset(image, 0, sizeof *image);
  return decoder(functions, stream, image);
}

}  // namespace

int SetBmpAlphaCheck(int flag) {
  // Relaxed order is enough: the flag stands alone and publishes no other data.
  ImageCore().bmpAlphaCheck.store(flag, std::memory_order_relaxed);
  return 0;
}

int GetBmpAlphaCheck() { return ImageCore().bmpAlphaCheck.load(std::memory_order_relaxed); }

// Gives the value DecodeImageStream set for the decode in progress on the calling thread, and 0
// outside one. A running decode thus keeps its setting when SetBmpAlphaCheck is called midway.
int GetDecodeBmpAlphaCheck() { return t_decodeBmpAlphaCheck; }

// The load works from this snapshot, so decoders or a flag changed later do not reach it. Clamping
// the count keeps the copy inside the decoder array.
void GetDefaultImageLoadSettings(ImageLoadSettings* settings) {
  std::memset(settings, 0, sizeof *settings);
  int count = ImageCore().userDecoders.count;
  if (count < 0) count = 0;
  if (count > kMaxUserImageDecoders) count = kMaxUserImageDecoders;
  for (int i = 0; i < count; ++i) settings->userDecoders[i] = ImageCore().userDecoders.decoders[i];
  settings->userDecoderCount = count;
  settings->files = *GetFileFunctionTable();
  settings->fileStream = *GetFileStreamFunctions();
  settings->memoryStream = *GetMemoryStreamFunctions();
  settings->bmpAlphaCheck = GetBmpAlphaCheck();
}

// Null settings mean the built-in decoders alone and the current global alpha check. User decoders
// run first and can so take over a built-in format. After -1 the image may hold what the last
// decoder left and must not be used.
int DecodeImageStream(const ImageLoadSettings* settings, const StreamFunctions* functions, StreamHandle stream,
                      BASEIMAGE* image) {
  std::memset(image, 0, sizeof *image);
  ScopedBmpAlphaCheck check(settings ? settings->bmpAlphaCheck : GetBmpAlphaCheck());
  int userCount = settings ? settings->userDecoderCount : 0;
  if (userCount > kMaxUserImageDecoders) userCount = kMaxUserImageDecoders;
  for (int i = 0; i < userCount; ++i) {
    ImageDecoder decoder = settings->userDecoders[i];
    if (decoder && TryDecoder(decoder, functions, stream, image) == 0) return 0;
  }
  for (const ImageDecoder* decoder = ImageDecoderList; *decoder; ++decoder) {
    if (TryDecoder(*decoder, functions, stream, image) == 0) return 0;
  }
  return -1;
}

// With dibFlag the result goes out through bitmapInfo and dibBits and image is not written, so it
// may be null there. Decoding fills a local record, so a failed load leaves the caller's outputs
// as they were.
int LoadBaseImageFromSource(const ImageLoadSettings* settings, const char* fileName, const void* memory,
                            uint32_t memorySize, int fromMemory, int dibFlag, int reverse, BASEIMAGE* image,
                            plat::BITMAPINFO** bitmapInfo, void** dibBits) {
  const StreamFunctions* functions;
  StreamHandle stream;
  if (fromMemory) {
    functions = &settings->memoryStream;
    if (!functions->Read) return -1;
    stream = reinterpret_cast<StreamHandle>(OpenMemoryStream(memory, memorySize));
  } else {
    functions = &settings->fileStream;
    if (!settings->files.Open || !functions->Read || !fileName) return -1;
    stream = settings->files.Open(fileName, 0, 1, 0);
  }
  if (stream == 0) return -1;
  // A file handle goes back to the table that opened it; the stream functions' Close is the
  // fallback when that table has none.
  auto close = [&]() {
    if (fromMemory) {
      functions->Close(stream);
    } else if (settings->files.Close) {
      settings->files.Close(stream);
    } else {
      functions->Close(stream);
    }
  };

  BASEIMAGE local;
  if (DecodeImageStream(settings, functions, stream, &local) != 0) {
    close();
    return -1;
  }
  // A memory stream ends here and finish skips it, so it is closed once; a file stays open until
  // the result is ready.
  if (fromMemory) {
    close();
  }
  auto finish = [&](int result) {
    if (!fromMemory) close();
    return result;
  };
  // Only the value 1 mirrors. Block-compressed pixels are expanded first, because a block codes 4
  // x 4 pixels together and cannot be mirrored pixel by pixel.
  if (reverse == 1) {
    if (DecodeDxtBaseImage(&local) != 0) {
      FreeBaseImage(&local);
      return finish(-1);
    }
    FlipBaseImageHorizontal(&local);
  }
  if (dibFlag) {
    if (DecodeDxtBaseImage(&local) != 0) {
      FreeBaseImage(&local);
      return finish(-1);
    }
    auto* info = static_cast<plat::BITMAPINFO*>(MemAlloc(sizeof(plat::BITMAPINFOHEADER) + 256 * sizeof(plat::RGBQUAD)));
    if (!info) {
      FreeBaseImage(&local);
      return finish(-1);
    }
    void* bits = nullptr;
    // Result 0 means bits are the local image's own pixels, so freeing it would leave dibBits
    // dangling; they pass to the caller instead.
    int converted = ConvertBaseImageToDib(&local, info, &bits, 0);
    if (converted < 0) {
      FreeBaseImage(&local);
      MemFree(info);
      return finish(-1);
    }
    if (converted == 1) FreeBaseImage(&local);  // the DIB has its own copy
    if (bitmapInfo) *bitmapInfo = info;
    if (dibBits) *dibBits = bits;
    return finish(0);
  }
  *image = local;
  return finish(0);
}

int LoadBaseImageFromSourceDefault(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                                   int dibFlag, int reverse, BASEIMAGE* image, plat::BITMAPINFO** bitmapInfo,
                                   void** dibBits) {
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  return LoadBaseImageFromSource(&settings, fileName, memory, memorySize, fromMemory, dibFlag, reverse, image,
                                 bitmapInfo, dibBits);
}

int LoadBaseImageBasic(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory, BASEIMAGE* image,
                       int reverse) {
  return LoadBaseImageFromSourceDefault(fileName, memory, memorySize, fromMemory, 0, reverse, image, nullptr, nullptr);
}

// Puts "_a" before the last dot: "face.png" becomes "face_a.png", and "face" becomes "face_a". The
// 3 spare bytes are the two added characters and the terminator, so "face.png" needs a buffer of
// 11.
int MakeAlphaFileName(char* out, const char* fileName, int bufferSize) {
  const size_t length = std::strlen(fileName);
  if (length + 3 > static_cast<size_t>(bufferSize)) {
    WriteLogFmt("アルファ画像のファイル名が長すぎます: %s\n", fileName);
    if (bufferSize > 0) out[0] = '\0';
    return -1;
  }
  const char* dot = std::strrchr(fileName, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - fileName) : length;
  size_t i = 0;
  while (i < stem) {
    // A double-byte character is copied whole.
    const size_t bytes = static_cast<size_t>(CharBytesAt(fileName + i, fileName + length, EngineCharSet()));
    std::memcpy(out + i, fileName + i, bytes);
    i += bytes;
  }
  out[i] = '_';
  out[i + 1] = 'a';
  // Takes the extension with its terminator: for "face.png" i is 4 and 8 - 4 + 1 = 5 bytes move.
  // Without a dot just the terminator is copied.
  std::memcpy(out + i + 2, fileName + i, length - i + 1);
  return 0;
}

// Returns 0 when both images loaded, 1 when only the colour image did, and -1 when neither did. On
// 1 the caller still owns the colour image, and alphaImage has not been written, so the result
// must be checked before reading it.
int LoadBaseImagePair(const ImageLoadSettings* settings, const char* fileName, const void* memory, uint32_t memorySize,
                      int fromMemory, const void* alphaMemory, uint32_t alphaMemorySize, int alphaMode,
                      BASEIMAGE* colorImage, BASEIMAGE* alphaImage, int reverse) {
  if (LoadBaseImageFromSource(settings, fileName, memory, memorySize, fromMemory, 0, reverse, colorImage, nullptr,
                              nullptr) != 0) {
    return -1;
  }
  int result;
  // Mode 0 looks for the alpha file beside fileName, so it needs a name even when the colour image
  // came from memory.
  if (alphaMode == 0) {
    char alphaName[kPathBufferSize];
    if (!fileName || MakeAlphaFileName(alphaName, fileName, sizeof alphaName) != 0) return 1;
    result = LoadBaseImageFromSource(settings, alphaName, nullptr, 0, 0, 0, reverse, alphaImage, nullptr, nullptr);
  } else if (alphaMode == 1) {
    result = LoadBaseImageFromSource(settings, nullptr, alphaMemory, alphaMemorySize, 1, 0, reverse, alphaImage,
                                     nullptr, nullptr);
  } else {
    return 1;
  }
  return result == 0 ? 0 : 1;
}

int LoadBaseImagePairDefault(const char* fileName, const void* memory, uint32_t memorySize, int fromMemory,
                             const void* alphaMemory, uint32_t alphaMemorySize, int alphaMode, BASEIMAGE* colorImage,
                             BASEIMAGE* alphaImage, int reverse) {
  // One snapshot serves both loads, so colour and alpha go through the same decoders and file
  // functions.
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  return LoadBaseImagePair(&settings, fileName, memory, memorySize, fromMemory, alphaMemory, alphaMemorySize, alphaMode,
                           colorImage, alphaImage, reverse);
}

}  // namespace zt

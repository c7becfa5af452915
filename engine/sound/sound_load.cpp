// Sound handle records and loads: the whole file read and decoded into the
// buffers of a memory sound, or a stream-like sound fed from the file or its
// image, at once or as the loading job "LoadSoundMemBase".
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/files/files.h"
#include "engine/files/memory_stream.h"
#include "engine/files/path.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"

namespace zt {

namespace {

int ClampBufferCount(int count) { return count < 1 ? 1 : (count > kMaxSoundBuffers ? kMaxSoundBuffers : count); }

// A stream-like sound fed from a file image: the image is copied.
int StreamFromImage(int handle, const SoundLoadParams* params, const void* image, int imageBytes, int shareHandle,
                    int onLoadingJob) {
  // The copy is marked as a file image, so the sound is streamed even when the caller asked for
  // decoded PCM, and the caller's params stay as they were.
  SoundLoadParams streamed = *params;
  streamed.dataType = kSoundDataFileImage;
  if (AddStreamSoundImage(&streamed, image, imageBytes, 0, handle, kSoundDataFileImage, shareHandle, onLoadingJob) < 0)
    return -1;
  return StartStreamRefill(handle, onLoadingJob);
}

// Reads the arguments in the order in which QueueLoadSoundJob wrote them; a field added or moved
// there has to change here too.
void LoadSoundJob(AsyncLoadJob* job) {
  const unsigned char* args = job->Arguments();
  uint32_t at = 0;
  SoundLoadParams params;
  std::memcpy(&params, UnpackAsyncArgBlob(args, &at), sizeof params);
  int handle = UnpackAsyncArgInt(args, &at);
  const char* file = UnpackAsyncArgString(args, &at);
  int bufferCount = UnpackAsyncArgInt(args, &at);
  int shareHandle = UnpackAsyncArgInt(args, &at);
  // The final 1 lets the load reach the record while this job still owns the handle.
  int result = LoadSoundFileToHandle(file, bufferCount, &params, handle, shareHandle, 1);
  // The count comes off whether or not the load worked. No caller is left to take the result, so a
  // failed load deletes the handle here.
  SubHandleAsyncCount(&SoundCore().soundHandles, handle);
  if (result < 0) DeleteHandle(&SoundCore().soundHandles, handle);
}

// Packs twice: with a null destination to add up the size, then into the job's own block. Both
// passes must list the same fields, or the writes would not match the size allocated.
int QueueLoadSoundJob(const SoundLoadParams* params, const char* file, int bufferCount, int shareHandle, int handle) {
  char full[kPathBufferSize];
  if (MakeFullPath(file, full) < 0) return -1;
  uint32_t size = 0;
  PackAsyncArgBlob(nullptr, &size, params, sizeof *params);
  PackAsyncArgInt(nullptr, &size, handle);
  if (PackAsyncArgString(nullptr, &size, full) < 0) return -1;
  PackAsyncArgInt(nullptr, &size, bufferCount);
  PackAsyncArgInt(nullptr, &size, shareHandle);
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  if (!job) return -1;
  uint32_t at = 0;
  unsigned char* args = job->Arguments();
  PackAsyncArgBlob(args, &at, params, sizeof *params);
  PackAsyncArgInt(args, &at, handle);
  PackAsyncArgString(args, &at, full);
  PackAsyncArgInt(args, &at, bufferCount);
  PackAsyncArgInt(args, &at, shareHandle);
  job->entry = &LoadSoundJob;
  return AddAsyncLoadJob(job, "LoadSoundMemBase", &SoundCore().soundHandles, handle);
}

// The PCM goes into every buffer: duplicates share it, others hold a copy.
int FillBuffers(SoundHandleRecord* h) {
  for (int i = 0; i < h->bufferCount; ++i) {
    void *p1, *p2;
    uint32_t n1, n2;
    if (SoundBufferLock(&h->buffers[i], 0, h->dataBytes, &p1, &n1, &p2, &n2) != 0)
      return WriteLog("サウンドデータの転送に失敗しました_1");
    // Should the lock come back in two parts, the second carries on where the first stopped: parts
    // of 600 and 400 bytes take the PCM from offsets 0 and 600.
    std::memcpy(p1, h->pcmData, n1);
    if (p2) std::memcpy(p2, h->pcmData + n1, n2);
    if (SoundBufferUnlock(&h->buffers[i], p1, n1, p2, n2) != 0) return WriteLog("サウンドデータの転送に失敗しました_2");
  }
  return 0;
}

}  // namespace

SoundHandleRecord* GetSoundRecord(int handle) {
  return HandleRecord<SoundHandleRecord>(&SoundCore().soundHandles, handle);
}

SoundHandleRecord* GetSoundRecordForJob(int handle, int onLoadingJob) {
  if (!onLoadingJob) return GetSoundRecord(handle);
  return reinterpret_cast<SoundHandleRecord*>(GetHandleRecord(&SoundCore().soundHandles, handle));
}

int InitSoundHandleRecord(HandleHeader* record) {
  auto* h = reinterpret_cast<SoundHandleRecord*>(record);
  h->volume = 0;
  h->pan = 0;
  h->frequency = 0;
  h->sourceCount = 0;
  h->dataOwner = -1;
  h->currentUser = -1;
  return 0;
}

int TermSoundHandleRecord(HandleHeader* record) {
  auto* h = reinterpret_cast<SoundHandleRecord*>(record);
  // Either sign is enough: a record that has sources goes to the stream side even if its kind does
  // not say ring.
  if (h->kind == kSoundBuffersStreamRing || h->sourceCount > 0) return TermStreamSoundRecord(record->handle, h);
  // Goes through all ten slots by their valid flag instead of trusting bufferCount, so a record
  // whose load stopped halfway is released too.
  for (int i = 0; i < kMaxSoundBuffers; ++i) {
    if (!h->buffers[i].valid) continue;
    SoundBufferStop(&h->buffers[i]);
    SoundBufferRelease(&h->buffers[i]);
  }
  // The last record that shares the PCM frees it. A null count means this record never took the
  // PCM over, as when LoadSoundFilePcm could not allocate the count.
  if (h->pcmRefCount && --*h->pcmRefCount == 0) {
    MemFree(h->pcmData);
    MemFree(h->pcmRefCount);
  }
  h->pcmData = nullptr;
  h->pcmRefCount = nullptr;
  return 0;
}

int LoadSoundHandle(const char* file, int bufferCount, int shareHandle) {
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  return LoadSoundMemBase(&params, file, bufferCount, shareHandle, GetAsyncLoadFlag(), 0);
}

int LoadSoundMemBase(const SoundLoadParams* params, const char* file, int bufferCount, int shareHandle, int async,
                     int onLoadingThread) {
  if (!SoundCore().directSound || !file) return -1;
  // The handle exists before anything is loaded, so an asynchronous call can return it at once and
  // the job fills it later.
  int handle = CreateHandle(&SoundCore().soundHandles);
  if (handle < 0) return -1;
  // A call that is already on the loading thread loads in place instead of queueing another job.
  int result = async && !onLoadingThread
                   ? QueueLoadSoundJob(params, file, bufferCount, shareHandle, handle)
                   : LoadSoundFileToHandle(file, bufferCount, params, handle, shareHandle, onLoadingThread);
  // Covers a failed queueing and a failed immediate load; a queued load that fails later is
  // cleaned up by LoadSoundJob.
  if (result < 0) {
    DeleteHandle(&SoundCore().soundHandles, handle);
    return -1;
  }
  return handle;
}

int LoadSoundFileToHandle(const char* file, int bufferCount, const SoundLoadParams* params, int handle, int shareHandle,
                          int onLoadingJob) {
  if (!SoundCore().directSound) return -1;
  bufferCount = ClampBufferCount(bufferCount);
  if (params->dataType == kSoundDataFileImage || params->dataType == kSoundDataFileStream) {
    if (AddStreamSoundFile(params, file, 0, handle, params->dataType, shareHandle, onLoadingJob) < 0) {
      ReportLoadFailure(file);
      return -1;
    }
    return StartStreamRefill(handle, onLoadingJob);
  }
  if (params->dataType != kSoundDataDecoded) return -1;
  unsigned char* image;
  int size;
  if (LoadWholeSoundFile(file, &image, &size) < 0) {
    ReportLoadFailure(file);
    return WriteLogFmt("右記の音声ファイルのロードに失敗しました_1：%s", file);
  }
  int result = LoadSoundFilePcm(handle, params, image, size, bufferCount, -1, onLoadingJob);
  // Nothing needs the file image any more: decoding produced a PCM block of its own, and the
  // streamed route works from a copy.
  MemFree(image);
  if (result < 0) {
    ReportLoadFailure(file);
    return WriteLogFmt("右記の音声ファイルのロードに失敗しました_2：%s", file);
  }
  return 0;
}

int LoadWholeSoundFile(const char* file, unsigned char** data, int* size) {
  StreamHandle f = FileOpen(file, 0, 1, 0);
  if (!f) return WriteLogFmt("右記のファイルのオープンに失敗しました：%s", file);
  FileSeek(f, 0, 2);
  int32_t length = FileTell(f);
  FileSeek(f, 0, 0);
  // A negative length skips the allocation and takes the same error path. The extra byte means
  // that an empty file still asks for a block of one byte.
  auto* bytes = length >= 0 ? static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(length) + 1)) : nullptr;
  if (!bytes) {
    FileClose(f);
    return WriteLogFmt("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", file);
  }
  size_t got = FileReadData(bytes, 1, static_cast<size_t>(length), f);
  FileClose(f);
  *data = bytes;
  *size = static_cast<int>(got);
  return 0;
}

int LoadSoundFilePcm(int handle, const SoundLoadParams* params, const void* image, int imageBytes, int bufferCount,
                     int shareHandle, int onLoadingJob) {
  if (!SoundCore().directSound || bufferCount > kMaxSoundBuffers || imageBytes < 0) return -1;
  bufferCount = ClampBufferCount(bufferCount);
  if (params->dataType != kSoundDataDecoded)
    return StreamFromImage(handle, params, image, imageBytes, shareHandle, onLoadingJob);

  MemoryStream* stream = OpenMemoryStream(image, static_cast<uint32_t>(imageBytes));
  if (!stream) return WriteLog("音声ファイルのＰＣＭへの変換に失敗しました");
  auto* conversion = static_cast<SoundConvertRecord*>(MemAlloc(sizeof(SoundConvertRecord)));
  if (!conversion ||
      OpenSoundConversion(conversion, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream),
                          params->decoderDisableMask, params->vorbisBytesPerSample, params->decoderOption) < 0) {
    // A failed open leaves no decoder behind, so only the record's memory and the stream remain to
    // be released.
    if (conversion) MemFree(conversion);
    CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
    return WriteLog("音声ファイルのＰＣＭへの変換に失敗しました");
  }
  plat::WAVEFORMATEX format;
  unsigned char* pcm = nullptr;
  int pcmBytes = 0;
  int converted = ConvertSoundAtOnce(conversion, &format, &pcm, &pcmBytes);
  // Closed before the memory stream, because the conversion still refers to that stream and its
  // functions.
  CloseSoundConversion(conversion);
  MemFree(conversion);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  if (converted < 0) return WriteLog("音声ファイルを格納するメモリ領域の確保に失敗しました");

  // The division drops the fraction: 16-bit stereo at 44100 Hz is 176400 bytes per second, so
  // anything below 31928400 bytes counts as at most 180 seconds and may stay in memory. The zero
  // test comes first because it guards the division.
  if (format.nAvgBytesPerSec > 0 && pcmBytes / static_cast<int64_t>(format.nAvgBytesPerSec) <= kMaxMemorySoundSeconds &&
      CreateSoundHandleBuffers(-1, &format, pcmBytes, kSoundBuffersMemory, bufferCount, handle, onLoadingJob) == 0) {
    SoundHandleRecord* h = GetSoundRecordForJob(handle, onLoadingJob);
    h->pcmRefCount = static_cast<int*>(MemAlloc(sizeof(int)));
    if (!h->pcmRefCount) {
      // The record does not own the PCM yet, so it is freed here; the buffers already made go when
      // the caller deletes the handle.
      MemFree(pcm);
      return WriteLog("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    }
    *h->pcmRefCount = 1;
    h->format = format;
    // From here the record owns the PCM, so a failure in FillBuffers leaves the freeing to
    // TermSoundHandleRecord.
    h->pcmData = pcm;
    h->dataBytes = static_cast<uint32_t>(pcmBytes);
    h->frequency = static_cast<int>(format.nSamplesPerSec);
    return FillBuffers(h);
  }
  // Too long for memory (or no buffers for it): streamed from the image.
  MemFree(pcm);
  return StreamFromImage(handle, params, image, imageBytes, shareHandle, onLoadingJob);
}

int BuildWaveImage(unsigned char** image, int* size, const void* format, int formatBytes, const void* data,
                   int dataBytes) {
  // The 28 bytes are the RIFF head of 12 and two chunk heads of 8. Adding in 64 bits keeps the
  // check itself from overflowing.
  if (formatBytes < 0 || dataBytes < 0 || static_cast<int64_t>(formatBytes) + dataBytes + 28 > INT32_MAX) return -1;
  const uint32_t total = static_cast<uint32_t>(formatBytes) + static_cast<uint32_t>(dataBytes) + 28;
  auto* p = static_cast<unsigned char*>(MemAlloc(total));
  if (!p) return -1;
  auto put32 = [](unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the image: 18 format bytes and 1000 data bytes
  // make 1046 in total and 1038 here.
  put32(p + 4, static_cast<uint32_t>(formatBytes + dataBytes + 20));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, static_cast<uint32_t>(formatBytes));
  std::memcpy(p + 20, format, static_cast<size_t>(formatBytes));
  std::memcpy(p + 20 + formatBytes, "data", 4);
  put32(p + 24 + formatBytes, static_cast<uint32_t>(dataBytes));
  if (dataBytes) std::memcpy(p + 28 + formatBytes, data, static_cast<size_t>(dataBytes));
  *image = p;
  *size = static_cast<int>(total);
  return 0;
}

int ConvertMemoryToStreamSound(int handle) {
  SoundHandleRecord* h = GetSoundRecord(handle);
  if (!h) return -1;
  if (h->kind == kSoundBuffersStreamRing) return 0;
  unsigned char* image;
  int imageBytes;
  if (BuildWaveImage(&image, &imageBytes, &h->format, sizeof h->format, h->pcmData, static_cast<int>(h->dataBytes)) < 0)
    return WriteLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
  // The settings are read before the exchange, because afterwards the handle leads to the new
  // record instead of this one.
  const int volume = GetSoundHandleVolumeRaw(handle);
  const int position = GetSoundHandlePosition(handle);
  const int frequency = h->frequency;
  const int pan = h->pan;

  // The stream-like record is built beside the memory sound and takes over
  // its handle value only once it is whole: a failure leaves the sound as
  // it was.
  HandleManager* m = &SoundCore().soundHandles;
  SectionLock locked(m->lock);
  int made = CreateHandle(m);
  MemoryStream* stream = made >= 0 ? OpenMemoryStream(image, static_cast<uint32_t>(imageBytes)) : nullptr;
  int tookCopy = 0;
  int added = stream ? AddStreamSoundFromStream(GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), 0,
                                                made, 0, &tookCopy, -1)
                     : -1;
  if (stream) CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  MemFree(image);
  if (added < 0) {
    if (made >= 0) DeleteHandle(m, made);
    return WriteLog("ストリームサウンドハンドルの作成に失敗しました\n");
  }
  // Stopping has to come before the exchange, while the handle value still leads to the memory
  // sound.
  StopSoundHandle(handle);
  ExchangeHandleRecords(m, handle, made);
  // After the exchange this value stands for the old memory record, so deleting it releases the
  // old buffers and their hold on the PCM.
  DeleteHandle(m, made);
  SoundHandleRecord* s = GetSoundRecord(handle);
  // The record was built under the temporary handle value, so its list node must be given the one
  // it now lives under.
  s->streamNode.handle = handle;
  if (volume >= 0) SetSoundHandleVolumeRaw(volume, handle);
  if (position > 0) SetSoundHandlePosition(position, handle);
  SetSoundHandleFrequency(frequency == 0 ? kSoundOwnFrequency : frequency, handle);
  SetSoundHandlePan(pan, handle);
  return 0;
}

// At 44100 Hz, 1500 ms give 66150000 / 1000 = 66150 samples; a fraction of a sample is dropped.
int MillisecondsToSamples(int rate, int milliseconds) {
  UInt128 product;
  Mul64To128(static_cast<uint64_t>(static_cast<int64_t>(milliseconds)),
             static_cast<uint64_t>(static_cast<int64_t>(rate)), &product);
  uint64_t quotient;
  Div128By64(&product, 1000, &quotient);
  return static_cast<int>(static_cast<uint32_t>(quotient));
}

// The way back truncates as well: 66150 samples at 44100 Hz are 1500 ms, and a single sample gives
// 0. A rate of 0 returns early because it is the divisor.
int SamplesToMilliseconds(int samples, int rate) {
  if (rate == 0) return 0;
  UInt128 product;
  Mul64To128(static_cast<uint64_t>(static_cast<int64_t>(samples)), 1000, &product);
  uint64_t quotient;
  Div128By64(&product, static_cast<uint64_t>(static_cast<int64_t>(rate)), &quotient);
  return static_cast<int>(static_cast<uint32_t>(quotient));
}

}  // namespace zt

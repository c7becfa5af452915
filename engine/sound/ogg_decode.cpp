// The Ogg Vorbis decoder of a conversion record: libvorbisfile reads the
// record's stream through callbacks. Output: 16-bit signed or 8-bit unsigned
// little-endian PCM, as the record's Vorbis bytes per sample ask.
#include <cstring>

#include "engine/sound/sound_convert.h"

namespace zt {

namespace {

constexpr int kOggBlockBytes = 4096;

size_t OggRead(void* buffer, size_t size, size_t count, void* source) {
  if (!source) return static_cast<size_t>(-1);
  auto* r = static_cast<SoundConvertRecord*>(source);
  return r->streamFunctions.Read(buffer, size, count, r->stream);
}

int OggSeek(void* source, ogg_int64_t offset, int whence) {
  if (!source) return -1;
  // Streams address 31 bits; a farther place does not exist in them.
  if (offset < INT32_MIN || offset > INT32_MAX) return -1;
  auto* r = static_cast<SoundConvertRecord*>(source);
  return r->streamFunctions.Seek(r->stream, static_cast<int32_t>(offset), whence);
}

// The stream belongs to whoever opened the conversion.
int OggClose(void*) { return 0; }

long OggTell(void* source) {
  if (!source) return -1;
  auto* r = static_cast<SoundConvertRecord*>(source);
  return r->streamFunctions.Tell(r->stream);
}

const ov_callbacks kCallbacks = {&OggRead, &OggSeek, &OggClose, &OggTell};

}  // namespace

int OpenOggConversion(SoundConvertRecord* r) {
  OggDecoder& d = r->decoder.ogg;
  d.opened = 0;
  if (ov_open_callbacks(r, &d.file, nullptr, 0, kCallbacks) != 0) return -1;
  d.opened = 1;
  vorbis_info* info = ov_info(&d.file, -1);
  // Output is mono or stereo at one rate: more channels, or chained links
  // that change the format, cannot be handed out as one PCM stream.
  bool usable = info && info->channels >= 1 && info->channels <= 2 && info->rate >= 1;
  for (int link = 1; usable && link < ov_streams(&d.file); ++link) {
    vorbis_info* other = ov_info(&d.file, link);
    usable = other && other->channels == info->channels && other->rate == info->rate;
  }
  if (!usable) {
    CloseOggConversion(r);
    return -1;
  }
  // After opening a chain vorbisfile stands at its last link; the PCM starts
  // at the first.
  if (ov_streams(&d.file) > 1) ov_pcm_seek(&d.file, 0);
  auto channels = static_cast<uint16_t>(info->channels);
  auto block = static_cast<uint16_t>(channels * r->vorbisBytesPerSample);
  auto rate = static_cast<uint32_t>(info->rate);
  r->format = plat::WAVEFORMATEX{plat::WAVE_FORMAT_PCM,
                                 channels,
                                 rate,
                                 block * rate,
                                 block,
                                 static_cast<uint16_t>(r->vorbisBytesPerSample * 8),
                                 0};
  r->blockBytes = kOggBlockBytes;
  int64_t size = GetOggConversionSize(r);
  r->dataBytes = size < 0 || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
  r->kind = kSoundConvertOgg;
  return 0;
}

int ReadOggPcm(SoundConvertRecord* r, void* destination, int bytes) {
  OggDecoder& d = r->decoder.ogg;
  const int word = r->vorbisBytesPerSample;
  for (;;) {
    int link;
    long got = ov_read(&d.file, static_cast<char*>(destination), bytes, 0, word, word == 1 ? 0 : 1, &link);
    // A hole (lost or damaged pages) is skipped; any other error ends the data.
    if (got == OV_HOLE) continue;
    return got > 0 ? static_cast<int>(got) : 0;
  }
}

int FillOggBlock(SoundConvertRecord* r) {
  int got = ReadOggPcm(r, r->block, kOggBlockBytes);
  if (got == 0) return -1;
  r->blockLeft = got;
  return 0;
}

int SeekOggConversion(SoundConvertRecord* r, int64_t frame) {
  ov_pcm_seek(&r->decoder.ogg.file, frame);
  r->blockLeft = r->blockOffset = 0;
  r->outputPos = static_cast<int64_t>(r->format.nBlockAlign) * frame;
  return 0;
}

int64_t GetOggConversionSize(SoundConvertRecord* r) {
  ogg_int64_t frames = ov_pcm_total(&r->decoder.ogg.file, -1);
  if (frames < 0) return 0;
  return frames * r->format.nChannels * r->vorbisBytesPerSample;
}

int CloseOggConversion(SoundConvertRecord* r) {
  OggDecoder& d = r->decoder.ogg;
  if (d.opened) ov_clear(&d.file);
  d.opened = 0;
  return 0;
}

}  // namespace zt

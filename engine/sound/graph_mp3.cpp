/*
 * Decodes a whole MP3 to PCM with a DirectShow filter graph, then hands that PCM out in pieces.
 * DecodeMp3WithGraph copies the stream into memory, builds and runs the graph, and waits for it
 * while window messages keep flowing. During the run GrabberSampleCallback appends each sample to
 * the buffer in the record's GraphMp3Decoder. After that FillGraphPcmBlock and ReadGraphPcm copy
 * from the buffer through one shared read offset, and CloseGraphConversion frees it. Graph objects
 * live only as long as the decode call; the PCM outlives it.
 */
#include "engine/sound/graph_mp3.h"

#include <algorithm>
#include <cstring>

#include "engine/base/base_api.h"
#include "engine/base/memory.h"
#include "engine/sound/sound_system.h"
#include "engine/window/message_loop.h"
#include "platform/dshow/mem_reader.h"
#include "platform/dshow/sample_grabber.h"

namespace zt {

using plat::FAILED;
using plat::SUCCEEDED;

namespace {

// How long one wait for the graph's completion lasts before the next
// message pass.
constexpr plat::LONG kCompletionWaitMs = 100;

// Nulling the pointer makes a second call harmless, so cleanup can run over parts that were never
// created or are already released.
template <class T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// On success the caller owns the new reference and has to release it.
template <class T>
bool Query(plat::IUnknown* object, const plat::IID& iid, T** out) {
  *out = nullptr;
  return SUCCEEDED(object->QueryInterface(iid, reinterpret_cast<void**>(out)));
}

// Everything the decode holds, released in one place whatever the outcome.
struct GraphParts {
  unsigned char* image = nullptr;
  plat::Z_CMemStream* memStream = nullptr;
  plat::Z_CMemReader* memReader = nullptr;
  plat::IBaseFilter* nullRenderer = nullptr;
  plat::IGraphBuilder* graph = nullptr;
  plat::Z_CSampleGrabber* grabber = nullptr;
  plat::IMediaFilter* mediaFilter = nullptr;
  plat::IMediaControl* control = nullptr;
  plat::IMediaEvent* event = nullptr;

  // Runs on every return from the decode, so any member may still be null. The file image goes
  // last because the memory stream was created over it.
  ~GraphParts() {
    // The streaming thread is the buffer's only writer: it ends here.
    if (control) control->Stop();
    Release(event);
    Release(control);
    Release(mediaFilter);
    // Dropping the graph makes it let go of the filters it holds, so this comes before the
    // grabber, stream and reader are given up.
    Release(graph);
    Release(nullRenderer);
    if (grabber) plat::SampleGrabberFilter(grabber)->Release();
    if (memStream) plat::DeleteMemStream(memStream);
    if (memReader) plat::DeleteMemReader(memReader);
    if (image) MemFree(image);
  }
};

// The renderer that Render put at the end of the chain: the first filter
// with a connected input pin and no output pin. Its input is taken off and
// the pin that fed it goes to the null renderer instead.
bool SwapRendererForNull(plat::IGraphBuilder* graph, plat::IBaseFilter* nullRenderer) {
  plat::IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return false;
  bool swapped = false;
  plat::IBaseFilter* filter = nullptr;
  plat::ULONG fetched = 0;
  // The null renderer is in this enumeration too, but its input is not connected yet, so the test
  // below passes over it.
  while (!swapped && filters->Next(1, &filter, &fetched) == plat::S_OK && fetched == 1) {
    plat::IPin* input = FindFilterPin(filter, 0);
    plat::IPin* output = FindFilterPin(filter, 1);
    plat::IPin* upstream = nullptr;
    if (input && !output && input->ConnectedTo(&upstream) == plat::S_OK && upstream) {
      // Disconnect breaks only the pin it is given, so both ends need a call before the upstream
      // pin can be connected again.
      graph->Disconnect(input);
      graph->Disconnect(upstream);
      plat::IPin* nullInput = FindFilterPin(nullRenderer, 0);
      swapped = nullInput && SUCCEEDED(graph->Connect(upstream, nullInput));
      Release(nullInput);
      // A failed reconnection ends the search, since the chain is already broken. Only three
      // references are dropped here: output is null whenever this branch is reached.
      if (!swapped) {
        Release(upstream);
        Release(input);
        filter->Release();
        break;
      }
    }
    Release(upstream);
    Release(input);
    Release(output);
    filter->Release();
  }
  filters->Release();
  return swapped;
}

int Fail(const char* message) {
  WriteLog(message);
  return -1;
}

}  // namespace

// Comparing with a tenth of the limit avoids multiplying first. A 5,000,000 byte file gets
// 50,000,000 bytes; anything above 214,748,364 bytes gets the limit itself.
int64_t GraphPcmCapacity(int64_t fileBytes) {
  if (fileBytes <= 0) return 0;
  return fileBytes > kGraphPcmLimitBytes / 10 ? kGraphPcmLimitBytes : fileBytes * 10;
}

int64_t GrownGraphPcmCapacity(int64_t capacity, int64_t needed) {
  if (needed > kGraphPcmLimitBytes) return -1;
  if (needed <= capacity) return capacity;
  // Rounds the shortfall up to whole steps: with capacity 10,000,000 and 10,000,001 needed, one
  // step gives 11,048,576. The clamp below may cut the last step short, but the result still
  // covers the need, which was checked against the limit first.
  int64_t steps = (needed - capacity + kGraphPcmGrowBytes - 1) / kGraphPcmGrowBytes;
  return std::min(capacity + steps * kGraphPcmGrowBytes, kGraphPcmLimitBytes);
}

plat::IPin* FindFilterPin(plat::IBaseFilter* filter, int direction) {
  if (!filter) return nullptr;
  plat::IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  plat::IPin* found = nullptr;
  plat::IPin* pin = nullptr;
  plat::ULONG fetched = 0;
  // Next hands over a referenced pin. The match keeps that reference for the caller to release;
  // the others are released at once.
  while (!found && pins->Next(1, &pin, &fetched) == plat::S_OK && fetched == 1) {
    plat::PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && static_cast<int>(d) == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

// Called while the graph streams. A null buffer means there is nowhere to append, so the sample is
// skipped and the graph simply runs on to its end.
int GrabberSampleCallback(plat::IMediaSample* sample, plat::REFERENCE_TIME*, plat::REFERENCE_TIME*, plat::BOOL,
                          void* record) {
  GraphMp3Decoder& d = static_cast<SoundConvertRecord*>(record)->decoder.graph;
  if (!d.pcm) return 0;
  plat::BYTE* data = nullptr;
  sample->GetPointer(&data);
  const int64_t length = std::max<plat::LONG>(sample->GetActualDataLength(), 0);
  if (d.bytes + length > d.capacity) {
    // A buffer that cannot grow is dropped; the opener reports it. The
    // reallocation keeps the held bytes (and moves them only when the heap
    // cannot extend the block where it is).
    int64_t capacity = GrownGraphPcmCapacity(d.capacity, d.bytes + length);
    // The cast to 32 bits loses nothing, because a capacity that is not negative never exceeds the
    // limit of 0x7FFFFFFF.
    auto* grown =
        capacity < 0 ? nullptr : static_cast<unsigned char*>(MemRealloc(d.pcm, static_cast<uint32_t>(capacity)));
    if (!grown) MemFree(d.pcm);
    d.pcm = grown;
    if (!grown) return 0;
    d.capacity = capacity;
  }
  std::memcpy(d.pcm + d.bytes, data, static_cast<size_t>(length));
  d.bytes += length;
  return 0;
}

int DecodeMp3WithGraph(SoundConvertRecord* r) {
  GraphMp3Decoder& d = r->decoder.graph;
  d = GraphMp3Decoder{};
  GraphParts parts;

  // The whole file in memory; only what the stream holds is taken.
  const int64_t length = ConversionStreamLength(r);
  // The upper bound keeps the 32-bit allocation size below exact, and an empty stream is turned
  // away before any graph object is made.
  if (length <= 0 || length > kGraphPcmLimitBytes || !SeekConversionStream(r, 0)) return -1;
  parts.image = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(length)));
  if (!parts.image || !ReadConversionStream(r, parts.image, static_cast<size_t>(length))) return -1;

  plat::HRESULT hr = plat::S_OK;
  parts.memStream = plat::CreateMemStream(parts.image, length);
  if (!parts.memStream) return Fail("MP3変換用 Z_CMemStream の作成に失敗しました");
  plat::AM_MEDIA_TYPE streamType{};
  streamType.majortype = plat::MEDIATYPE_Stream;
  streamType.subtype = plat::MEDIASUBTYPE_MPEG1Audio;
  // Success needs both an object and a good result code; an object returned with a failure code is
  // still deleted by the destructor of parts.
  parts.memReader = plat::CreateMemReader(parts.memStream, &streamType, &hr);
  if (!parts.memReader || FAILED(hr)) return Fail("MP3変換用 Z_CMemReader の作成に失敗しました");
  if (FAILED(CreateComObject(plat::CLSID_NullRenderer, plat::CLSCTX_INPROC_SERVER, plat::IID_IBaseFilter,
                             reinterpret_cast<void**>(&parts.nullRenderer))))
    return Fail("MP3変換用 NullRender の作成に失敗しました");
  if (FAILED(CreateComObject(plat::CLSID_FilterGraph, plat::CLSCTX_INPROC_SERVER, plat::IID_IGraphBuilder,
                             reinterpret_cast<void**>(&parts.graph))))
    return Fail("MP3変換用 IGraphBuilder の作成に失敗しました");
  parts.grabber = plat::CreateSampleGrabber(&hr);
  if (!parts.grabber || FAILED(hr)) return Fail("MP3変換用 Z_CSampleGrabber の作成に失敗しました");
  plat::Z_ISampleGrabber* grabber = plat::SampleGrabberInterface(parts.grabber);

  // Accepting nothing but PCM audio forces the graph to put a decoder ahead of the grabber.
  plat::AM_MEDIA_TYPE pcmType{};
  pcmType.majortype = plat::MEDIATYPE_Audio;
  pcmType.subtype = plat::MEDIASUBTYPE_PCM;
  if (FAILED(grabber->SetAcceptedMediaType(&pcmType)))
    return Fail("サンプルグラバフィルタのメディアタイプの設定に失敗しました");

  // The grabber has to be in the graph before Render, which tries filters already present when it
  // connects the chain.
  if (FAILED(parts.graph->AddFilter(plat::SampleGrabberFilter(parts.grabber), u"SampleGrabber")))
    return Fail("サンプルグラバフィルタのグラフへの追加に失敗しました");
  plat::IBaseFilter* reader = plat::MemReaderFilter(parts.memReader);
  if (FAILED(parts.graph->AddFilter(reader, u"MemFile")))
    return Fail("メモリファイルフィルタのグラフへの追加に失敗しました");

  plat::IPin* readerOutput = FindFilterPin(reader, 1);
  hr = readerOutput ? parts.graph->Render(readerOutput) : plat::E_FAIL;
  Release(readerOutput);
  if (FAILED(hr)) return Fail("グラフの構築に失敗しました");

  // The null renderer joins only after Render has finished the chain with a renderer of its own
  // choice, which the swap then replaces.
  if (FAILED(parts.graph->AddFilter(parts.nullRenderer, u"File Renderer")))
    return Fail("ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  if (!SwapRendererForNull(parts.graph, parts.nullRenderer))
    return Fail("既存レンダラーをNullレンダラーと交換する処理が失敗しました");

  plat::AM_MEDIA_TYPE connected{};
  if (FAILED(grabber->GetConnectedMediaType(&connected)))
    return Fail("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
  plat::WAVEFORMATEX source{};
  // The first 16 bytes are the WAVEFORMATEX fields up to the bits per sample; the trailing size
  // field stays 0. They are copied out before FreeMediaType releases the block that holds them.
  const bool waveFormat =
      connected.formattype == plat::FORMAT_WaveFormatEx && connected.pbFormat && connected.cbFormat >= 16;
  if (waveFormat) std::memcpy(&source, connected.pbFormat, 16);
  plat::FreeMediaType(connected);
  if (!waveFormat) return Fail("サポート外のストリームフォーマットです。");
  // A channel count of zero would divide by zero in the format built below.
  if (source.wFormatTag != plat::WAVE_FORMAT_PCM || source.nChannels == 0 || source.nBlockAlign == 0)
    return Fail("サポート外のオーディオフォーマットです。");
  // Byte rate and sample width are derived from the block alignment rather than copied: 4 bytes
  // per frame at 44,100 Hz with 2 channels gives 176,400 bytes per second and 16 bits.
  r->format = plat::WAVEFORMATEX{plat::WAVE_FORMAT_PCM,
                                 source.nChannels,
                                 source.nSamplesPerSec,
                                 static_cast<plat::DWORD>(source.nBlockAlign) * source.nSamplesPerSec,
                                 source.nBlockAlign,
                                 static_cast<plat::WORD>(source.nBlockAlign * 8 / source.nChannels),
                                 0};

  if (FAILED(grabber->SetCallback(&GrabberSampleCallback, r))) return Fail("コールバック関数を設定できません");

  // Ten times the file size, counted in 64 bits and held to the limit.
  d.capacity = GraphPcmCapacity(length);
  d.pcm = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(std::max<int64_t>(d.capacity, 1))));
  if (!d.pcm) return Fail("PCMデータを格納するメモリ領域の確保に失敗しました");
  d.bytes = 0;

  plat::IGraphBuilder* graph = parts.graph;
  if (!Query(graph, plat::IID_IMediaFilter, &parts.mediaFilter)) return Fail("IMediaFilter の取得に失敗しました");
  // With no reference clock, samples are not held back until their presentation time.
  parts.mediaFilter->SetSyncSource(nullptr);
  if (!Query(graph, plat::IID_IMediaControl, &parts.control)) return Fail("IMediaControl の取得に失敗しました");
  if (!Query(graph, plat::IID_IMediaEvent, &parts.event)) return Fail("IMediaEvent の取得に失敗しました");

  // Usable only once control is set. The graph stops before the buffer is freed, so the callback
  // cannot write into freed memory.
  auto failDecode = [&](const char* message) {
    parts.control->Stop();
    MemFree(d.pcm);
    d = GraphMp3Decoder{};
    return Fail(message);
  };
  // A graph that does not start never completes.
  if (FAILED(parts.control->Run())) return failDecode("MP3変換の途中でエラーが発生しました");
  // Each pass handles window messages, then waits up to 100 ms. A timeout or an event code other
  // than the three tested goes round again, and a nonzero result from the message pass abandons
  // the decode.
  for (;;) {
    if (ProcessWindowMessagesUnlocked() != 0) return failDecode("MP3変換の途中でソフトが終了しました");
    plat::LONG code = 0;
    if (parts.event->WaitForCompletion(kCompletionWaitMs, &code) != plat::S_OK) continue;
    if (code == plat::EC_COMPLETE) break;
    if (code == plat::EC_ERRORABORT || code == plat::EC_USERABORT)
      return failDecode("MP3変換の途中でエラーが発生しました");
  }
  // After the stop no more samples arrive, so the buffer and its byte count are final when
  // checked.
  parts.control->Stop();
  if (!d.pcm) return failDecode("PCMデータを格納するメモリ領域の再確保に失敗しました");

  d.readOffset = 0;
  // One block is one second of PCM. The kind is set last, so a failed decode never marks the
  // record as a graph conversion.
  r->blockBytes = static_cast<int>(r->format.nAvgBytesPerSec);
  r->kind = kSoundConvertGraphMp3;
  return 0;
}

// The last block may be short: 400,000 bytes at 176,400 per block come out as 176,400, 176,400 and
// 47,200. The record's block must have room for blockBytes.
int FillGraphPcmBlock(SoundConvertRecord* r) {
  GraphMp3Decoder& d = r->decoder.graph;
  if (d.readOffset >= d.bytes) return -1;
  int n = static_cast<int>(std::min<int64_t>(d.bytes - d.readOffset, r->blockBytes));
  std::memcpy(r->block, d.pcm + d.readOffset, static_cast<size_t>(n));
  r->blockLeft = n;
  d.readOffset += n;
  return 0;
}

// Bypasses the record's block but advances the same offset as FillGraphPcmBlock, so bytes read
// here are not delivered again there. The byte count must not be negative, since it is the clamp's
// upper bound.
int ReadGraphPcm(SoundConvertRecord* r, void* destination, int bytes) {
  GraphMp3Decoder& d = r->decoder.graph;
  int n = static_cast<int>(std::clamp<int64_t>(d.bytes - d.readOffset, 0, bytes));
  std::memcpy(destination, d.pcm + d.readOffset, static_cast<size_t>(n));
  d.readOffset += n;
  return n;
}

// Resetting the decoder clears the pointer, so closing twice frees the buffer once.
void CloseGraphConversion(SoundConvertRecord* r) {
  GraphMp3Decoder& d = r->decoder.graph;
  if (d.pcm) MemFree(d.pcm);
  d = GraphMp3Decoder{};
}

}  // namespace zt

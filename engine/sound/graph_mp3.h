// MP3 decoded whole at open time by a filter graph: the last decoder the
// sound conversion tries. The file image feeds a memory reader, the graph's
// intelligent connect builds the decoding chain up to a sample grabber that
// appends each PCM sample to a growing buffer, and a null renderer ends the
// chain so that the graph runs as fast as it decodes.
#pragma once

#include <cstdint>

#include "engine/sound/sound_convert.h"
#include "platform/dshow/dshow.h"

namespace zt {

// The largest PCM the decoder keeps: its size must fit the conversion's
// int sizes.
constexpr int64_t kGraphPcmLimitBytes = 0x7FFFFFFF;
// The buffer grows by this much at a time.
constexpr int64_t kGraphPcmGrowBytes = 0x100000;

// 0 with the whole PCM in the record, -1 after logging why not.
int DecodeMp3WithGraph(SoundConvertRecord* record);
// The grabber's callback; `record` is the SoundConvertRecord. Always 0.
int GrabberSampleCallback(plat::IMediaSample* sample, plat::REFERENCE_TIME* start, plat::REFERENCE_TIME* stop,
                          plat::BOOL typeChanged, void* record);
// The first pin of the direction (0 input, 1 output), referenced; or null.
plat::IPin* FindFilterPin(plat::IBaseFilter* filter, int direction);
// One block of the decoded PCM; -1 when it is used up.
int FillGraphPcmBlock(SoundConvertRecord* record);
// Copies up to `bytes` of the decoded PCM straight to the destination; 0 at
// the end.
int ReadGraphPcm(SoundConvertRecord* record, void* destination, int bytes);
void CloseGraphConversion(SoundConvertRecord* record);

// The first PCM capacity for a file: ten times its size, at most the limit.
int64_t GraphPcmCapacity(int64_t fileBytes);
// The capacity grown in 1 MiB steps until `needed` fits; -1 past the limit.
int64_t GrownGraphPcmCapacity(int64_t capacity, int64_t needed);

}  // namespace zt

// The MV1 writer: a model description written as an MV1 file, in the
// encodings the options pick. It serves the model tests, benchmarks and fuzz
// seeds; the engine itself never writes model files.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/model_desc/model_description.h"

namespace zt::modeldesc {

struct Mv1WriteOptions {
  // Frame vertex data.
  bool compressedPositions = false;  // six floats of base and range, then three u16 a position
  bool wideBoneIndices = false;      // u16 bone numbers, else u8
  bool wideWeights = false;          // u16 / 65535, else u8 / 255
  int normalForm = 3;                // 0 none stored, 1 s8 / 127, 2 s16 / 32767, 3 f32
  // Mesh vertex data.
  int vertexIndexForm = 0;  // 0 the smallest that holds every index (none when all are 0), else 1 u8, 2 u16, 3 u32
  bool shortUvs = false;    // u16 / 65535, else f32
  bool outlineBits = true;  // without them every outline weight reads as 0.0
  int commonColors = -1;    // -1 when every vertex has the same colours, 0 never, 1 always
  // Triangle lists: 0 the smallest that holds every value, else 1 u8, 2 u16, 3 u32.
  int listVertexIndexForm = 0;
  int listIndexForm = 0;  // 0 the smallest, 1 u8, 2 u16
  // Key sets.
  int keyCountForm = 0;            // 0 the smallest (a single key where it can), 1 u8, 2 u16, 3 u32
  bool compressedTimes = false;    // explicit times as compressed numbers
  bool shortUniformTimes = false;  // whole start and step times as u16
  bool compressedValues = false;   // vector, float and quaternion values as compressed numbers
  int angleValues = 0;             // vector and float values: 1 u16 x 2pi / 65535 - pi, 2 u16 x 2pi / 65535
  // Sections written even when the description has nothing for them.
  bool shapeSection = false;
  bool physicsSection = false;
  int animationStride = 0x1C;  // at least the record
  int shapeVertexStride = 28;  // at least the record
};

// The file image: "MV11" and the LZ-coded body.
std::vector<uint8_t> WriteMv1(const ModelDescription& description, const Mv1WriteOptions& options = {});
// The decoded body alone (image offsets 4 on), for tests that damage it.
std::vector<uint8_t> WriteMv1Body(const ModelDescription& description, const Mv1WriteOptions& options = {});
// "MV11" and the body LZ-coded.
std::vector<uint8_t> PackMv1Body(const std::vector<uint8_t>& body);

}  // namespace zt::modeldesc

// The MQO importer: a text model file (the header, the first "Material"
// chunk, the "Object" chunks and "Eof") read into an intermediate model and
// converted into a model base. Every z coordinate is negated, as are the
// heading and pitch angles.
#pragma once

#include <cstdint>

#include "engine/model/model_load.h"

namespace zt {

constexpr int kMqoTokenBytes = 1024;

// The tokenizer's state: the whole file image and the next byte to read.
struct MqoReader {
  const unsigned char* data;
  uint32_t size;
  const unsigned char* position;
  // Set when a number read did not fit what it is read into (a float that
  // is not finite, an integer past 32 bits); the load fails on it.
  int32_t badNumber;
};

// A model base handle, or -1: silently for data that is not an MQO file,
// after one "MQO Load Error : " line (or the converter's) for a broken one,
// among them a file that ends inside its header lines or inside a chunk. A
// file may end after any whole chunk, with or without "Eof".
int LoadMqoModel(const ModelLoadInfo* info, int async);

// Skips spaces and tabs (lineMode non-zero) or spaces, tabs, CR and LF;
// non-zero when the end is reached.
int SkipMqoBlanks(MqoReader* reader, int lineMode);
// 0 with a token in the buffer; 1 when only blanks remain; -1 on a byte that
// starts no token (the position stays on it), an unterminated string or a
// token of 1,024 bytes or more.
int ReadMqoToken(MqoReader* reader, char* buffer);
// Skips a chunk: tokens up to the first "{", then until the braces balance;
// a byte that starts no token is stepped over. 0, or -1 at the end.
int SkipMqoChunk(MqoReader* reader);
// The next token as a number; -1.0 (-1) when no token could be read.
float ReadMqoFloat(MqoReader* reader);
int ReadMqoInt(MqoReader* reader);
// 0 with the quoted string's contents in the buffer; -1 when no token could
// be read or it is not enclosed in double quotes.
int ReadMqoString(MqoReader* reader, char* buffer);

}  // namespace zt

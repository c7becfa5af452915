// Shaders: the two shader packs of the archive inside the program (the
// default pack, whose entries model drawing binds by index, and the RGBA-mix
// pack of the filters), their Direct3D objects made on first use, shader
// handles made from bytecode in memory or from a file of the archive, and
// the user-shader selection that shader drawing uses.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/base/handle.h"
#include "engine/device/shader_pack_layout.h"
#include "engine/files/archive.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// The record of a shader handle.
struct ShaderRecord {
  HandleHeader header;
  int IsVertexShader;
  uint8_t* Code;  // owned copy of the bytecode
  plat::IUnknown* D3DShader;
  uint32_t ConstantCount;      // of the bytecode's constant table, else 0
  uint8_t* FirstConstantInfo;  // the first constant description inside Code, else null
};

struct ShaderPackState {
  ArchiveRecord ShaderArchive;
  int ArchiveOpen;
  uint8_t* ShaderArchiveImage;  // the decoded archive
  uint8_t* DefaultShaderPack;   // the decoded pack files
  uint8_t* RgbaMixShaderPack;
  const uint8_t* VertexCode[kDefaultPackVertexEntries];  // null: empty entry
  const uint8_t* PixelCode[kDefaultPackPixelEntries];
  plat::IDirect3DVertexShader9* VertexObjects[kDefaultPackVertexEntries];
  plat::IDirect3DPixelShader9* PixelObjects[kDefaultPackPixelEntries];
  const uint8_t* RgbaMixCode[kRgbaMixPackEntries];
  uint16_t RgbaMixSize[kRgbaMixPackEntries];
  // Entries whose object could not be made: logged once (each use retries).
  uint8_t FailureLogged[(kDefaultPackEntries + 7) / 8];
  // Held while the packs load: the engine's start decodes them on a thread of
  // its own while the device is made, and a caller meanwhile waits for it.
  std::mutex Loading;
};
// The instance is DeviceCore().shaderPacks; the shader handles' manager is
// DeviceCore().shaderHandles (device_core.h).

constexpr int kShaderTextureSlots = 16;

// The user shaders that shader drawing uses and the graphs bound to their
// sampler stages (0: none). Graphics end clears it with the handles it names.
struct UserShaderSelection {
  int VertexShader;
  int PixelShader;
  int TextureSlots[kShaderTextureSlots];
};
// The instance is DeviceCore().userShaders (device_core.h).

// The user-shader selection saved around a filter pass.
struct UserShaderSnapshot {
  int VertexShader;
  int PixelShader;
  int TextureSlots[8];
  int SlotCount;
};

// 1 loaded, 0 failed.
int LoadShaderPacks();
// Closes the archive and frees its image and the packs.
void FreeShaderPacks();
int ReleasePackShaderObjects();
// 1 bound, 0 unavailable (no pack shaders, an empty entry, creation failed).
int BindPackVertexShader(int index);
int BindPackPixelShader(int index);
int BindVertexDeclaration(int tangent, int skinning, int texcoords);

// Handle -1 when the device or the programmable pipeline is missing, or the
// set-up failed. With async the set-up runs as a loading job ("CreateShader")
// and the code must stay valid until it ran; free_code hands the code to the
// engine (MemFree once copied).
int CreateShader(int isVertex, const void* code, int size, int freeCode, int async, int fromLoadingThread);
int SetupShaderObject(int handle, int fromLoadingThread, int isVertex, const void* code, int size, int freeCode);
int TermShaderHandle(HandleHeader* record);
// A shader handle from a file of the embedded archive; -1 when there is none.
int LoadArchivePixelShader(int isVertex, const char* fileName);
int SetShaderTextureSlot(int slot, int graph);
int SelectUserVertexShader(int handle);
int SelectUserPixelShader(int handle);
int BindUserVertexShader(int handle);
int BindUserPixelShader(int handle);
void SaveUserShaderState(UserShaderSnapshot* snapshot, int slotCount);
void RestoreUserShaderState(const UserShaderSnapshot* snapshot);
// The selection and texture slots (0: none).
int GetUserVertexShader();
int GetUserPixelShader();
int GetShaderTextureSlot(int slot);

// Graphics start and end: the shader handle manager.
int InitShaderHandles();
void DeleteAllShaderHandles();
int TermShaderHandles();
// Around a device reset: every shader handle's Direct3D object released, and
// made again from its kept code on the new device.
void ReleaseShaderObjects();
void RecreateShaderObjects();

}  // namespace zt

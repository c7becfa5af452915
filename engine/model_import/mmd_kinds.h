// What tells the PMD and PMX formats apart where their readers, the physics
// and the motion baking do the same work over either format's records: the
// record types, the prefix of the failure lines and the bones the baking
// solves. The shared steps are templates over one of these two, made for
// both in their own files; each format's names for them are bound where the
// templates are declared.
#pragma once

#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"

namespace zt {

struct PmdKind {
  using Bone = PmdBoneInfo;
  using Ik = PmdIkInfo;
  using Context = PMDPhysicsContext;
  static constexpr const char* kPrefix = "PMD Load Error : ";
  // The bones whose every sample the baking writes: those of IK chains.
  static bool Solved(const Bone& b) { return b.inIkChain != 0; }
};

struct PmxKind {
  using Bone = PmxBoneInfo;
  using Ik = PmxIkInfo;
  using Context = PMXPhysicsContext;
  static constexpr const char* kPrefix = "PMX Load Error : ";
  // The bones of IK chains and the append bones, which follow their source.
  static bool Solved(const Bone& b) { return b.inIkChain || b.append; }
};

}  // namespace zt

// The physics side of motion baking for PMD and PMX models: a world built
// from the file's rigid bodies and joints, settled, stepped twice per motion
// frame, with the simulated bodies carried back onto their bones and written
// as the bones' matrix keys.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model_import/mmd_kinds.h"

namespace zt {

// How long the world settles before the first sample of a motion.
constexpr int kPhysicsSettleSteps = 180;

// The steps of the physics baking, one template over the format
// (mmd_kinds.h), made for both formats in mmd_physics.cpp.
template <class Kind>
struct MmdPhysics {
  using Context = typename Kind::Context;
  using RigidBodyInfo = typename Context::RigidBodyInfo;

  // 0; builds the world, the bodies and the joints.
  static int Setup(Context* context);
  // One step of the bake (step 0 of pass 0 resets and settles first); writes
  // the keys of the driven bones in the passes that keep them: one per whole
  // frame, or with everyStep one per step (the bones' physics matrices must
  // then hold a matrix per step). 0.
  static int Process(Context* context, int step, int pass, uint8_t everyStep);
  // A body that follows its bone (or any body, forced) takes the bone's place.
  static void SetKinematic(uint8_t force, PhysicsRigidBody* body, const RigidBodyInfo* entry);
  // 0 when the body drives its bone (simulated, not on "センター"), else 1.
  static int CheckDriven(const Context* context, int index);
  // 0; releases the bodies, the joints and the world.
  static int Terminate(Context* context);
};

// Each format's names for the steps.
inline constexpr auto& SetupPMDPhysics = MmdPhysics<PmdKind>::Setup;
inline constexpr auto& SetupPMXPhysics = MmdPhysics<PmxKind>::Setup;
inline constexpr auto& ProcessPMDPhysics = MmdPhysics<PmdKind>::Process;
inline constexpr auto& ProcessPMXPhysics = MmdPhysics<PmxKind>::Process;
inline constexpr auto& SetPMDKinematicRigidBody = MmdPhysics<PmdKind>::SetKinematic;
inline constexpr auto& SetPMXKinematicRigidBody = MmdPhysics<PmxKind>::SetKinematic;
inline constexpr auto& CheckPMDRigidBodyBoneDriven = MmdPhysics<PmdKind>::CheckDriven;
inline constexpr auto& CheckPMXRigidBodyBoneDriven = MmdPhysics<PmxKind>::CheckDriven;
inline constexpr auto& TerminatePMDPhysics = MmdPhysics<PmdKind>::Terminate;
inline constexpr auto& TerminatePMXPhysics = MmdPhysics<PmxKind>::Terminate;

// out = the inverse of a rotation-and-translation matrix.
void GetPhysicsInverseMatrix(const Matrix4x4* in, Matrix4x4* out);

}  // namespace zt

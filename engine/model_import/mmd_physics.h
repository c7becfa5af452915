// The physics side of motion baking for PMD and PMX models: a world built
// from the file's rigid bodies and joints, settled, stepped twice per motion
// frame, with the simulated bodies carried back onto their bones and written
// as the bones' matrix keys.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"

namespace zt {

// How long the world settles before the first sample of a motion.
constexpr int kPhysicsSettleSteps = 180;

// 0; builds the world, the bodies and the joints.
int SetupPMDPhysics(PMDPhysicsContext* context);
int SetupPMXPhysics(PMXPhysicsContext* context);
// One step of the bake (step 0 of pass 0 resets and settles first); writes
// the keys of the driven bones in the passes that keep them: one per whole
// frame, or with everyStep one per step (the bones' physics matrices must
// then hold a matrix per step). 0.
int ProcessPMDPhysics(PMDPhysicsContext* context, int step, int pass, uint8_t everyStep);
int ProcessPMXPhysics(PMXPhysicsContext* context, int step, int pass, uint8_t everyStep);
// A body that follows its bone (or any body, forced) takes the bone's place.
void SetPMDKinematicRigidBody(uint8_t force, PhysicsRigidBody* body, const PmdRigidBodyInfo* entry);
void SetPMXKinematicRigidBody(uint8_t force, PhysicsRigidBody* body, const PmxRigidBodyInfo* entry);
// 0 when the body drives its bone (simulated, not on "センター"), else 1.
int CheckPMDRigidBodyBoneDriven(const PMDPhysicsContext* context, int index);
int CheckPMXRigidBodyBoneDriven(const PMXPhysicsContext* context, int index);
// 0; releases the bodies, the joints and the world.
int TerminatePMDPhysics(PMDPhysicsContext* context);
int TerminatePMXPhysics(PMXPhysicsContext* context);
// out = the inverse of a rotation-and-translation matrix.
void GetPhysicsInverseMatrix(const Matrix4x4* in, Matrix4x4* out);

}  // namespace zt

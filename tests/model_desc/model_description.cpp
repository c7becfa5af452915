/*
 * Supplies the working parts behind model descriptions: a box mesh generator, the size and vertex
 * order of a triangle list's working vertices, the numbering of change bits, and one sample model.
 * The functions share no state; each reads or fills only the description it is given. Indices are
 * layered: a triangle names a mesh vertex, which names a position and a normal of its frame, whose
 * weights name entries of the frame's used bones, which name the model's skin bones. The code does
 * not range-check these indices, so a description must be consistent before it is passed in.
 */
#include "tests/model_desc/model_description.h"

#include <cmath>

namespace zt::modeldesc {

// Appends to the frame's positions and normals and does not replace them, so meshes already in the
// frame keep valid indices. The sizes taken on entry become the base of the new vertices' indices.
void AddBoxMesh(FrameDesc* frame, Vec3 low, Vec3 high, int material) {
  int first = static_cast<int>(frame->positions.size());
  int firstNormal = static_cast<int>(frame->normals.size());
  Vec3 centre = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  for (int i = 0; i < 8; ++i) {
    // The bits of the corner number pick the high side of x, y and z: corner 5 (binary 101) is
    // high x, low y, high z. The side table below relies on this numbering.
    Vec3 p = {i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z};
    frame->positions.push_back({p, {}});
    Vec3 d = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Normals point from the centre through the corner, so the sides share them. A box with no
    // extent has length 0 and gets an upward normal, which avoids a division by zero.
    frame->normals.push_back(length > 0 ? Vec3{d.x / length, d.y / length, d.z / length} : Vec3{0, 1, 0});
  }
  MeshDesc mesh;
  mesh.material = material;
  for (int i = 0; i < 8; ++i) {
    VertexDesc v;
    v.position = first + i;
    v.normal = firstNormal + i;
    mesh.vertices.push_back(v);
  }
  // Two triangles per side, wound outwards.
  const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  TriangleListDesc list;
  // Each side is cut along its first-to-third diagonal: {0, 2, 3, 1} gives 0, 2, 3 and 0, 3, 1.
  // The numbers are mesh vertices, counted from 0 in this mesh, so the frame offset is not added.
  for (const auto& s : sides) list.triangles.insert(list.triangles.end(), {s[0], s[1], s[2], s[0], s[2], s[3]});
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

}  // namespace zt::modeldesc

namespace zt::modeldesc {

int ListStride(const TriangleListDesc& l) {
  switch (l.skinningType) {
    case kRigid: return 32;
    case kFourBones: return 48;
    case kEightBones: return 64;
    // Eight bytes for each weight on top of 32, rounded up to a multiple of 16: 2 weights give 48
    // exactly, 3 give 56 and so 64.
    default: return ((l.maxWeights + 4) * 8 + 15) / 16 * 16;
  }
}

// Keeps the first occurrence of each index: {0, 2, 1, 1, 2, 3} yields 0, 2, 1, 3. Indices must not
// be negative, since they subscript the seen flags directly.
std::vector<int> ListVertices(const TriangleListDesc& l) {
  std::vector<int> order;
  std::vector<bool> seen;
  for (int v : l.triangles) {
    // The mesh's vertex count is not passed in, so the flags grow to fit the highest index met so
    // far.
    if (v >= static_cast<int>(seen.size())) seen.resize(v + 1, false);
    if (seen[v]) continue;
    seen[v] = true;
    order.push_back(v);
  }
  return order;
}

// Walks the tree depth first with two counters, one for frames and meshes together and one for
// frames alone. In the sample model below, root takes 0 and its meshes 1 and 2, arm 3 and its mesh
// 4, hand 5 and its mesh 6, leg 7; arm's run is then 4 bits from 3.
ChangeNumbering NumberChanges(const ModelDescription& d) {
  int frames = static_cast<int>(d.frames.size());
  ChangeNumbering n;
  // One entry more than there are frames: the last holds the total mesh count, which sizes
  // meshNumber and is 0 for an empty model.
  n.meshStart.assign(frames + 1, 0);
  for (int f = 0; f < frames; ++f) n.meshStart[f + 1] = n.meshStart[f] + static_cast<int>(d.frames[f].meshes.size());
  n.frameNumber.assign(frames, 0);
  n.frameDrawCount.assign(frames, 0);
  n.matrixNumber.assign(frames, 0);
  n.matrixCount.assign(frames, 0);
  n.meshNumber.assign(n.meshStart.back(), 0);
  // Filled in index order, so siblings are numbered in the order the description lists them.
  std::vector<std::vector<int>> children(frames);
  for (int i = 0; i < frames; ++i)
    if (d.frames[i].parent >= 0) children[d.frames[i].parent].push_back(i);
  int draw = 0, matrix = 0;
  auto walk = [&](auto&& self, int f) -> void {
    n.frameNumber[f] = draw++;
    n.matrixNumber[f] = matrix++;
    for (size_t m = 0; m < d.frames[f].meshes.size(); ++m) n.meshNumber[n.meshStart[f] + m] = draw++;
    for (int c : children[f]) self(self, c);
    // Taken after the children have been walked, so the count covers the frame, its meshes and its
    // whole subtree.
    n.frameDrawCount[f] = draw - n.frameNumber[f];
    n.matrixCount[f] = matrix - n.matrixNumber[f];
  };
  for (int i = 0; i < frames; ++i)
    if (d.frames[i].parent < 0) walk(walk, i);
  return n;
}

ModelDescription EveryFeatureDescription() {
  ModelDescription d;
  d.name = "every.mv1";
  d.fileWord = 0x1234;
  // Sized before the references below are taken; adding a frame later could reallocate the vector
  // and leave them dangling.
  d.frames.resize(4);
  FrameDesc& root = d.frames[0];
  root.name = "root";
  root.translation = {1, 2, 3};
  root.sourceWords[0] = 7;
  FrameDesc& arm = d.frames[1];
  arm.name = "arm";
  arm.parent = 0;
  arm.rotation = {0.25f, 0.5f, 0.75f};
  arm.rotationOrder = 4;
  arm.maxWeights = 4;
  FrameDesc& hand = d.frames[2];
  hand.name = "hand";
  hand.parent = 1;
  hand.scale = {2, 2, 2};
  hand.maxWeights = 3;
  hand.flags = kVisible | kIgnoreParent;
  FrameDesc& leg = d.frames[3];
  leg.name = "leg";
  leg.parent = 0;
  leg.attachment = 0;
  leg.smoothingAngle = 0.5f;

  // Root: a rigid quad with two UV sets, then a second rigid mesh.
  for (int i = 0; i < 4; ++i)
    root.positions.push_back({{static_cast<float>(i & 1), static_cast<float>(i >> 1), 0}, {}});
  root.normals = {{0, 0, 1}, {0, 0, -1}};
  MeshDesc quad;
  quad.material = 0;
  quad.uvSets = 2;
  quad.vertexDiffuse = true;
  for (int i = 0; i < 4; ++i) {
    VertexDesc v;
    v.position = i;
    v.normal = 0;
    v.diffuse = 0xFF000000u | (0x10u * i);
    v.specular = 0x01020304u;
    v.u = 0.2f * static_cast<float>(i & 1);
    v.v = 0.2f * static_cast<float>(i >> 1);
    // One (u, v) pair, as the quad has two UV sets and the first lives in u and v.
    v.moreUvs = {1.0f, 0.4f};
    v.outlineWeight = i == 3 ? 0.0f : 1.0f;
    quad.vertices.push_back(v);
  }
  quad.lists.push_back({kRigid, {}, 0, {0, 1, 2, 2, 1, 3}});
  root.meshes.push_back(quad);
  // Copied after the quad is complete, so the changes below touch only the second mesh; it keeps
  // the vertex colours and outline weights.
  MeshDesc back = quad;
  back.uvSets = 1;
  back.cullMode = 2;
  back.visible = false;
  for (VertexDesc& v : back.vertices) {
    v.normal = 1;
    v.moreUvs.clear();
  }
  // The quad's triangles with their winding reversed, to agree with normal 1, which points along
  // negative z.
  back.lists[0].triangles = {0, 2, 1, 1, 2, 3};
  root.meshes.push_back(back);

  // Arm: skinned by up to four bones, a 4-bone and an 8-bone list.
  for (int i = 0; i < 6; ++i) {
    PositionDesc p{{static_cast<float>(i % 3), static_cast<float>(i / 3) * 2.0f, -1.0f}, {}};
    if (i % 3 == 0) p.weights = {{0, 1.0f}};
    // Weights in each column add up to 1: 51 + 204 here and 102 + 102 + 51 in the next, out of
    // 255.
    if (i % 3 == 1) p.weights = {{0, 51.0f / 255.0f}, {1, 204.0f / 255.0f}};
    if (i % 3 == 2) p.weights = {{1, 102.0f / 255.0f}, {2, 102.0f / 255.0f}, {0, 51.0f / 255.0f}};
    arm.positions.push_back(p);
  }
  arm.normals = {{1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  arm.usedBones = {0, 1, 2};
  MeshDesc skin;
  skin.material = 1;
  for (int i = 0; i < 6; ++i) {
    VertexDesc v;
    v.position = i;
    v.normal = i % 3;
    v.u = 0.2f * static_cast<float>(i % 3);
    skin.vertices.push_back(v);
  }
  // Covers the first two columns, whose positions are weighted to used bones 0 and 1 only. A
  // list's bones must include those its vertices need.
  skin.lists.push_back({kFourBones, {0, 1}, 0, {0, 1, 3, 3, 1, 4}});
  // Covers the last two columns, sharing vertices 1 and 4 with the list before. The bones are out
  // of order, so a bone's place in the list differs from its number.
  skin.lists.push_back({kEightBones, {2, 0, 1}, 0, {1, 2, 4, 4, 2, 5}});
  arm.meshes.push_back(skin);

  // Hand: free weights, and a morph shape.
  for (int i = 0; i < 4; ++i)
    hand.positions.push_back(
        {{static_cast<float>(i & 1), 0, static_cast<float>(i >> 1)}, {{0, 153.0f / 255.0f}, {1, 102.0f / 255.0f}}});
  hand.normals = {{0, 1, 0}};
  // Used-bone number 0 means skin bone 1 here, unlike in arm, where the two numbers agree.
  hand.usedBones = {1, 2};
  MeshDesc free;
  free.material = 0;
  for (int i = 0; i < 4; ++i) {
    VertexDesc v;
    v.position = i;
    free.vertices.push_back(v);
  }
  // The list's own limit of 2 weights is below the frame's 3, and gives a stride of 48. Its
  // first-use order 0, 2, 1, 3 also differs from the mesh's vertex order.
  free.lists.push_back({kFreeWeights, {}, 2, {0, 2, 1, 1, 2, 3}});
  hand.meshes.push_back(free);
  // Shapes are sparse: this one lists only vertices 1 and 3 of the frame's mesh 0.
  hand.shapes.push_back({"open", {{0, {{1, {0, 1, 0}, {0, 0, 0}}, {3, {0, 0.5f, 0}, {1, 0, 0}}}}}});
  hand.shapes.push_back({"closed", {{0, {{2, {0, -1, 0}, {0, 0, 0}}}}}});

  // Leg: no mesh of its own.
  d.materials.resize(2);
  d.materials[0].name = "skin";
  d.materials[0].power = 8;
  d.materials[0].diffuseLayers = {{0, 1}, {1, 2}};
  d.materials[0].sphereLayers = {{1, 0}};
  d.materials[0].words[2] = 99;
  d.materials[1].name = "cloth";
  d.materials[1].hasToon = true;
  // Values follow ToonDesc's member order: texture 0 for the diffuse gradient, -2 for a default
  // specular one, then the two blends, outline width 0.5, minimum width 2 and a red outline.
  d.materials[1].toon = {1, 0, -2, 0, 1, 0.5f, 2.0f, {1, 0, 0, 1}};
  d.materials[1].normalLayers = {{1, 0}};
  d.materials[1].blendMode = 3;
  d.textures.resize(2);
  d.textures[0].name = "wood";
  d.textures[0].colorFile = "wood.png";
  d.textures[0].addressU = 3;
  d.textures[1].name = "bump";
  d.textures[1].colorFile = "bump.png";
  d.textures[1].alphaFile = "bump_mask.png";
  d.textures[1].bumpMap = true;
  d.textures[1].bumpScale = 2.0f;
  d.textures[1].turn = true;
  d.textures[1].bmpAlphaCheck = true;

  d.skinBones.resize(3);
  d.skinBones[0].boneFrame = 2;
  // Element 12 is the x translation, as the matrix is row-major and used with row vectors.
  d.skinBones[0].offset[12] = 1.5f;
  d.skinBones[0].translationOnly = true;
  d.skinBones[0].users = {{1, 5}};
  d.skinBones[1].boneFrame = 1;
  d.skinBones[1].users = {{1, 6}, {2, 7}};
  // The same bone frame as entry 0 but with another offset, so entries can't be identified by
  // frame alone.
  d.skinBones[2].boneFrame = 2;
  d.skinBones[2].offset[0] = 0.5f;
  d.skinBones[2].users = {{2, 8}};

  d.attachments.resize(1);
  d.attachments[0].name = "mount";
  d.attachments[0].values[21] = -5;

  d.rigidBodies.resize(2);
  d.rigidBodies[0].name = "chest";
  d.rigidBodies[0].frame = 0;
  d.rigidBodies[0].shape = 1;
  d.rigidBodies[0].size.y = 2.5f;
  d.rigidBodies[1].name = "head";
  d.rigidBodies[1].frame = 2;
  d.rigidBodies[1].shape = 2;
  d.rigidBodies[1].mode = 1;
  d.rigidBodies[1].group = 3;
  d.joints.resize(1);
  d.joints[0].name = "neck";
  d.joints[0].bodyA = 0;
  d.joints[0].bodyB = 1;
  d.joints[0].angularSpring.z = 4.0f;
  d.physicsGravity = -9.5f;

  AnimSetDesc walk;
  walk.name = "walk";
  walk.length = 10;
  walk.additive = true;
  AnimDesc a;
  a.frame = 1;
  a.word = 3;
  KeySetDesc rotation;
  rotation.type = kQuaternionA;
  rotation.channel = kRotationKeys;
  rotation.explicitTimes = true;
  rotation.times = {0, 3, 7};
  // Four floats a key make three keys, which must match the three explicit times.
  rotation.values = {0, 0, 0, 1, 0, 0.5f, 0, 1, -0.5f, 0, 0, 1};
  KeySetDesc move;
  move.type = kVector;
  move.channel = kTranslationKeys;
  move.timeStep = 2;
  move.values = {0, 0, 0, 1, 2, 3, 4, 5.5f, 6};
  // The key sets are copied, so later edits to rotation or move would not reach the animation.
  a.keySets = {rotation, move};
  walk.anims.push_back(a);
  AnimDesc b;
  b.frame = 2;
  KeySetDesc morph;
  morph.type = kFloat;
  morph.channel = kMorphWeightKeys;
  morph.morphTarget = 1;
  morph.values = {0.5f};
  KeySetDesc scale;
  scale.type = kFloat;
  scale.channel = kScaleXKeys;
  scale.startTime = 2;
  // Four one-float keys without explicit times, one unit apart from the start time: 2, 3, 4 and 5.
  scale.values = {1, 1.5f, 2, 2.5f};
  b.keySets = {morph, scale};
  walk.anims.push_back(b);
  d.animSets.push_back(walk);
  AnimSetDesc wave;
  wave.name = "wave";
  wave.length = 4;
  wave.matrixInterpolation = true;
  AnimDesc c;
  c.frame = 1;
  KeySetDesc turn;
  turn.type = kQuaternionB;
  turn.channel = kRotationKeys;
  turn.values = {0, 0, 0, 1, 0, 0, 1, 0};
  c.keySets = {turn};
  wave.anims.push_back(c);
  d.animSets.push_back(wave);
  return d;
}

}  // namespace zt::modeldesc

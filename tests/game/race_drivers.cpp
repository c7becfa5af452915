#include "tests/game/race_drivers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/startup/frame_pacing.h"
#include "platform/window/window.h"

namespace game::harness {

void PadKeys::Apply(GameRun& run, uint32_t mask) {
  static const struct {
    uint32_t bit;
    plat::WPARAM key;
  } kKeys[] = {{kPadLeft, plat::VK_LEFT}, {kPadRight, plat::VK_RIGHT}, {kPadThrottle, 'X'}, {kPadBrake, 'Z'}};
  for (const auto& k : kKeys) {
    bool want = (mask & k.bit) != 0, have = (held_ & k.bit) != 0;
    if (want && !have) run.Hold(k.key);
    if (!want && have) run.Release(k.key);
  }
  held_ = mask;
}

bool InNotice() { return g_Notice.step >= 1 && g_Notice.step <= 4; }
bool ConfirmUp() { return g_GameInput.counters[5] == 0; }

void SkipNotice(GameRun& run) {
  if ((g_Notice.step == 1 || g_Notice.step == 3) && g_Notice.level >= 20 && ConfirmUp()) run.Press('X');
}

namespace {
bool OnTitle() { return g_Notice.step == 5 && g_Title.width != 0 && g_Title.state == 0 && g_Menu.width == 0; }
}  // namespace

void ToGrandPrix(GameRun& r, int* stage) {
  if (*stage == 0) {
    SkipNotice(r);
    if (!ConfirmUp()) return;
    if (OnTitle() && g_Title.idle == 3) r.Press('X');
    if (g_Title.state == 1 && g_Title.slide == 0) r.Press('X');
    if (g_Menu.width != 0) *stage = 1;
  } else if (*stage == 1 && g_Menu.page == kModePage && g_ModeSelect.slide == 0 && ConfirmUp()) {
    r.Press('X');
    *stage = 2;
  } else if (*stage == 2 && g_Menu.page == kCarPage && g_CarSelect.slide == 0 && ConfirmUp()) {
    r.Press('X');
    *stage = 3;
  }
}

std::vector<zt::Vector3> GuideWaypoints() {
  std::vector<zt::Vector3> points;
  for (int k = 0; k < g_GuideChainLength; ++k) {
    zt::ModelHitPolygonList list = zt::MV1HitTestSphere(g_CourseModels.guide, k, g_CarState.position, 1.0e7f);
    zt::Vector3 c{0, 0, 0};
    if (list.count > 0) {
      const zt::ModelHitPolygon& p = list.polygons[0];
      c = {(p.corners[0].x + p.corners[1].x + p.corners[2].x) / 3, (p.corners[0].y + p.corners[1].y + p.corners[2].y) / 3,
           (p.corners[0].z + p.corners[1].z + p.corners[2].z) / 3};
    }
    zt::MV1FreeHitPolygonList(list);
    points.push_back(c);
  }
  return points;
}

uint32_t Bot::Decide() {
  if (waypoints_.empty()) waypoints_ = GuideWaypoints();
  const int n = static_cast<int>(waypoints_.size());
  if (n == 0) return kPadThrottle;
  const CarState& c = g_CarState;
  auto distance2 = [&](int k) {
    const zt::Vector3& w = waypoints_[((k % n) + n) % n];
    double dx = w.x - c.position.x, dz = w.z - c.position.z;
    return dx * dx + dz * dz;
  };
  if (nearest_ < 0) {
    nearest_ = 0;
    for (int k = 1; k < n; ++k) {
      if (distance2(k) < distance2(nearest_)) nearest_ = k;
    }
  }
  // Along the chain only: the nearest of the next few waypoints.
  for (int step = 1; step <= 3; ++step) {
    if (distance2(nearest_ + step) < distance2(nearest_)) nearest_ = (nearest_ + step) % n;
  }
  const zt::Vector3& t = waypoints_[(nearest_ + 2) % n];
  const double dx = c.direction.x, dz = c.direction.z;
  // Positive: the point lies to the right (+X right, +Z forward).
  auto bearing = [&](const zt::Vector3& p) {
    double vx = p.x - c.position.x, vz = p.z - c.position.z;
    return std::atan2(dz * vx - dx * vz, dx * vx + dz * vz);
  };
  const double error = bearing(t);
  // The corner ahead sets the speed: the farther the chain turns away from
  // the heading, the slower.
  const double ahead = std::fabs(bearing(waypoints_[(nearest_ + 6) % n]));
  const double wanted = std::clamp(230.0 - 300.0 * ahead, 80.0, 230.0);
  uint32_t mask = 0;
  if (error > 0.03) mask |= kPadRight;
  if (error < -0.03) mask |= kPadLeft;
  if (c.displaySpeed > wanted + 15.0) {
    mask |= kPadBrake;
  } else if (c.displaySpeed < wanted) {
    mask |= kPadThrottle;
  }
  return mask;
}

std::string MasksToText(const std::vector<uint32_t>& masks) {
  std::string text;
  for (uint32_t m : masks) text += std::to_string(m) + "\n";
  return text;
}

std::vector<uint32_t> TextToMasks(const std::string& text) {
  std::vector<uint32_t> masks;
  std::istringstream in(text);
  uint32_t m;
  while (in >> m) masks.push_back(m);
  return masks;
}

std::vector<uint8_t> CarStateBytes() {
  const CarState& c = g_CarState;
  std::vector<uint8_t> bytes;
  auto add = [&](const auto& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  };
  add(c.position), add(c.direction), add(c.bodyDirection), add(c.motion);
  add(c.modelYaw), add(c.modelPitch), add(c.speed), add(c.displaySpeed), add(c.gear);
  add(c.revAngle), add(c.boostFactor), add(c.driftBoost), add(c.fuel), add(c.tyreLife);
  add(c.steerLeft), add(c.steerRight), add(c.driftLeft), add(c.driftRight), add(c.driftAngle), add(c.driftYaw);
  add(c.wallContact), add(c.crashSpin), add(c.lap), add(c.waypoint), add(c.pitState), add(c.autopilot);
  add(c.brakeDive), add(c.shiftSquat), add(c.bounce), add(c.bodyRoll), add(c.wheelSpin);
  return bytes;
}

}  // namespace game::harness

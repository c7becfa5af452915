/*
 * Drives test runs of the game through its keys: it gets from the notice through the menus into a
 * race, picks a pad mask for a race frame, and turns masks into key holds and releases. The menu
 * helpers look at the shared menu and input state before they press, so they are meant to be
 * called again and again until the state moves on. Bot::Decide keeps its waypoints and current
 * segment between calls, so a Bot belongs to one race. Masks convert to text and back for a
 * replay, and the car state can be flattened to bytes for comparison.
 */
#include "tests/game/race_drivers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "game/base/base_core.h"
#include "game/menus/car_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "platform/window/window.h"

namespace game::harness {

void PadKeys::Apply(GameRun& run, uint32_t mask) {
  static const struct {
    uint32_t bit;
    plat::WPARAM key;
  } kKeys[] = {{kPadLeft, plat::VK_LEFT}, {kPadRight, plat::VK_RIGHT}, {kPadThrottle, 'X'}, {kPadBrake, 'Z'}};
  // Only changes reach the run: going from mask 5 to mask 6 releases left, holds right and leaves
  // the throttle alone. held_ knows just what Apply itself did, so a PadKeys must stay with one
  // run.
  for (const auto& k : kKeys) {
    bool want = (mask & k.bit) != 0, have = (held_ & k.bit) != 0;
    if (want && !have) run.Hold(k.key);
    if (!want && have) run.Release(k.key);
  }
  held_ = mask;
}

bool InNotice() { return MenusCore().notice.step >= 1 && MenusCore().notice.step <= 4; }
bool ConfirmUp() { return BaseCore().input.counters[5] == 0; }

void SkipNotice(GameRun& run) {
  if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && ConfirmUp())
    run.Press('X');
}

bool OnTitle() {
  return MenusCore().notice.step == 5 && MenusCore().title.width != 0 &&
         MenusCore().title.state == TitleState::kPressEnter && MenusCore().frame.width == 0;
}

void ToGrandPrix(GameRun& r, int* stage) {
  if (*stage == 0) {
    SkipNotice(r);
    if (!ConfirmUp()) return;
    // The equality singles out one value of idle, so this has to be called on the frame where it
    // reads 3.
    if (OnTitle() && MenusCore().title.idle == 3) r.Press('X');
    if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0) r.Press('X');
    if (MenusCore().frame.width != 0) *stage = 1;
  } else if (*stage == 1 && MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0 &&
             ConfirmUp()) {
    r.Press('X');
    *stage = 2;
  } else if (*stage == 2 && MenusCore().frame.page == MenuPage::kCar && MenusCore().carPage.slide == 0 && ConfirmUp()) {
    r.Press('X');
    *stage = 3;
  }
}

std::vector<zt::Vector3> GuideWaypoints() {
  std::vector<zt::Vector3> points;
  for (int k = 0; k < RaceCore().guideChainLength; ++k) {
    // The huge radius makes this a query of frame k rather than of what lies near the car. A frame
    // without a hit still yields a point, the origin, so that index k stays the frame number.
    zt::ModelHitPolygonList list =
        zt::MV1HitTestSphere(RaceCore().courseModels.guide, k, RaceCore().car.position, 1.0e7f);
    zt::Vector3 c{0, 0, 0};
    if (list.count > 0) {
      const zt::ModelHitPolygon& p = list.polygons[0];
      c = {(p.corners[0].x + p.corners[1].x + p.corners[2].x) / 3,
           (p.corners[0].y + p.corners[1].y + p.corners[2].y) / 3,
           (p.corners[0].z + p.corners[1].z + p.corners[2].z) / 3};
    }
    // Freed once per frame, after the corners were averaged into c; p refers into this list and is
    // dead from here on.
    zt::MV1FreeHitPolygonList(list);
    points.push_back(c);
  }
  return points;
}

namespace {

constexpr double kPi = 3.14159265358979;
// Tuning of the bot (units per frame and frames; the display reads 4 km/h
// per unit per frame).
constexpr double kCornerMargin = 0.8;  // of the speed the full steering holds in a turn
constexpr double kBrakeDecel = 0.25;   // speed lost per frame on the brake, assumed
constexpr double kLookBase = 500, kLookPerSpeed = 12;
constexpr double kSteerDeadband = 0.02;
constexpr int kDriftWindow = 14;  // a throttle this late after brake-and-steer starts no drift

// Squared and without height, so slopes do not lengthen a segment; callers that need a length take
// the root.
double Dist2(const zt::Vector3& a, const zt::Vector3& b) {
  const double dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

}  // namespace

zt::Vector3 Bot::Point(int k) const {
  const int n = static_cast<int>(waypoints_.size());
  // The second modulo handles negative k, for which % gives a negative remainder: with n = 5, k =
  // -1 becomes -1, then 4. The list must not be empty.
  return waypoints_[((k % n) + n) % n];
}

zt::Vector3 Bot::Ahead(double along, double distance) const {
  int k = segment_;
  // Measured from the start of segment_. With segments of 300 and 400, along 100 and distance 500,
  // left is 600, then 300 on the second segment, and t is 0.75.
  double left = along + distance;
  for (int guard = 0; guard < static_cast<int>(waypoints_.size()); ++guard, ++k) {
    const zt::Vector3 a = Point(k), b = Point(k + 1);
    const double len = std::sqrt(Dist2(a, b));
    if (left <= len && len > 0) {
      const double t = left / len;
      return zt::Vector3{static_cast<float>(a.x + (b.x - a.x) * t), a.y, static_cast<float>(a.z + (b.z - a.z) * t)};
    }
    left -= len;
  }
  // Reached only when the whole loop is shorter than the distance asked for.
  return Point(segment_ + 1);
}

uint32_t Bot::Decide() {
  if (waypoints_.empty()) waypoints_ = GuideWaypoints();
  const int n = static_cast<int>(waypoints_.size());
  if (n < 3) return kPadThrottle;
  const CarState& c = RaceCore().car;
  const zt::Vector3 p = c.position;
  // Where the car is along segment k (0 at its start) and its length.
  auto project = [&](int k, double* along, double* len) {
    const zt::Vector3 a = Point(k), b = Point(k + 1);
    *len = std::sqrt(Dist2(a, b));
    const double ux = (b.x - a.x) / *len, uz = (b.z - a.z) / *len;
    *along = (p.x - a.x) * ux + (p.z - a.z) * uz;
  };
  if (segment_ < 0) {
    int nearest = 0;
    for (int k = 1; k < n; ++k) {
      if (Dist2(waypoints_[k], p) < Dist2(waypoints_[nearest], p)) nearest = k;
    }
    double along, len;
    project(nearest, &along, &len);
    // A negative projection means the car has not reached its nearest waypoint yet, so it is still
    // on the segment before.
    segment_ = along >= 0 ? nearest : (nearest + n - 1) % n;
  }
  double along = 0, len = 0;
  // The segment only moves forward, at most four a call, which keeps the bot from jumping to
  // another part of the course that passes close by.
  for (int step = 0; step < 4; ++step) {
    project(segment_, &along, &len);
    if (along <= len) break;
    segment_ = (segment_ + 1) % n;
  }

  // Steering: the amount that would carry the car onto the target's arc.
  const double v = std::max(c.speed, 1.0);
  const zt::Vector3 target = Ahead(along, kLookBase + kLookPerSpeed * v);
  const double dx = c.direction.x, dz = c.direction.z;
  const double tx = target.x - p.x, tz = target.z - p.z;
  const double alpha = std::atan2(dz * tx - dx * tz, dx * tx + dz * tz);  // positive: to the right
  const double reach = std::max(std::sqrt(tx * tx + tz * tz), 1.0);
  const double turnPerAmount = kPi / (RaceCore().carSpec.turnDivisorPower + 10);  // yaw a frame per steering amount
  // An arc through the target has curvature 2 sin(alpha) / reach; times v it is the yaw needed per
  // frame. With v 50, alpha 0.1, reach 1000 and a divisor power of 90, that is 0.00998 / 0.0314,
  // an amount of about 0.32.
  const double wanted = v * 2 * std::sin(alpha) / reach / turnPerAmount;
  const double current = c.steerRight - c.steerLeft;
  uint32_t mask = 0;
  if (wanted > current + kSteerDeadband || (wanted > kSteerDeadband && c.steerRight < wanted)) mask |= kPadRight;
  if (wanted < current - kSteerDeadband || (wanted < -kSteerDeadband && c.steerLeft < -wanted)) mask |= kPadLeft;
  if ((mask & kPadLeft) && (mask & kPadRight)) mask &= wanted > current ? ~kPadLeft : ~kPadRight;

  // Speed: each corner ahead allows the speed the full steering holds on
  // its radius, and the brake must reach it by then.
  const double fullTurn = std::max(c.steerLimit, 0.3) * turnPerAmount;
  double limit = 1e9;
  double distance = len - along;
  for (int k = segment_ + 1; k <= segment_ + n / 2 && distance < 8000; ++k) {
    const zt::Vector3 a = Point(k - 1), b = Point(k), d = Point(k + 1);
    const double h1 = std::atan2(b.x - a.x, b.z - a.z), h2 = std::atan2(d.x - b.x, d.z - b.z);
    // remainder folds the difference into -pi to pi: headings 3.0 and -3.0 differ by 0.28, not by
    // 6.
    double turn = std::fabs(std::remainder(h2 - h1, 2 * kPi));
    const double spacing = (std::sqrt(Dist2(a, b)) + std::sqrt(Dist2(b, d))) / 2;
    if (turn > 1e-4) {
      // spacing / turn is the corner's radius. With fullTurn 0.02, spacing 600 and turn 0.2 the
      // radius is 3000 and the corner speed 48; from 1000 units away braking allows sqrt(2304 +
      // 500), about 53, or 212 km/h.
      const double corner = kCornerMargin * fullTurn * spacing / turn;
      limit = std::min(limit, std::sqrt(corner * corner + 2 * kBrakeDecel * std::max(distance, 0.0)));
    }
    distance += std::sqrt(Dist2(b, d));
  }
  const double wantedKmh = limit * 4;
  const bool steering = (mask & (kPadLeft | kPadRight)) != 0;
  // Between wantedKmh and 10 above it neither pedal is pressed, so the bot does not flicker
  // between brake and throttle.
  if (c.displaySpeed > wantedKmh + 10) {
    mask |= kPadBrake;
    if (steering) sinceBrakeSteer_ = 0;
  } else if (c.displaySpeed < wantedKmh && sinceBrakeSteer_ >= kDriftWindow) {
    mask |= kPadThrottle;
  }
  // Also runs on the frame that reset the count, so the throttle is open again on the 14th call
  // after the last braking with steering.
  if (sinceBrakeSteer_ < kDriftWindow) ++sinceBrakeSteer_;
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
  const CarState& c = RaceCore().car;
  std::vector<uint8_t> bytes;
  auto add = [&](const auto& v) {
    // Copying field by field keeps the padding between members out of the result. The comparison
    // is bitwise, so even 0.0 and -0.0 differ.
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

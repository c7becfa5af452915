/*
 * Turns the chosen car index into loaded models, a parameter block and a fresh car state for a
 * race. The steps share RaceCore() and build on each other: LoadRaceModels fills the handles,
 * ApplyCarSpec copies the block and derives values from it, SetupCarModel scales and textures the
 * models with those values, and InitCarState resets the car while keeping its placement and the
 * derived values. From the second Grand Prix stage on, fuel, tyre life and damage survive that
 * reset. ReleaseRaceModels gives back the body, tyre and flame models.
 */
#include "game/race/car_catalogue.h"

#include <numbers>

#include "engine/ZtLib.h"
#include "game/race/car_placement.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_vectors.h"

namespace game {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kOneDegree = 0.0174533f;

struct CarFiles {
  const char* body;
  const char* tyreLeft;
  const char* tyreRight;
};

// Rows follow the car index, as in the colour and parameter tables, so a car must keep the same
// row in all three.
const CarFiles kCarFiles[kCarCount] = {
    {"GameData\\Model\\Cars\\SC430.mqo", "GameData\\Model\\Cars\\Tire\\tire1_L.mqo",
     "GameData\\Model\\Cars\\Tire\\tire1_R.mqo"},
    {"GameData\\Model\\Cars\\GT-R.mqo", "GameData\\Model\\Cars\\Tire\\tire2_L.mqo",
     "GameData\\Model\\Cars\\Tire\\tire2_R.mqo"},
    {"GameData\\Model\\Cars\\HSV010.mqo", "GameData\\Model\\Cars\\Tire\\tire3_L.mqo",
     "GameData\\Model\\Cars\\Tire\\tire3_R.mqo"},
    {"GameData\\Model\\Cars\\NSX.mqo", "GameData\\Model\\Cars\\Tire\\tire4_L.mqo",
     "GameData\\Model\\Cars\\Tire\\tire4_R.mqo"},
    {"GameData\\Model\\Cars\\CT9A.mqo", "GameData\\Model\\Cars\\Tire\\tire5_L.mqo",
     "GameData\\Model\\Cars\\Tire\\tire5_R.mqo"},
};

// Body colour pictures: colour 0 and colour 1 of each car.
const char* const kBodyColours[kCarCount][2] = {
    {"GameData\\Graph\\Color\\0White.png", "GameData\\Graph\\Color\\0VintageRed.png"},
    {"GameData\\Graph\\Color\\0WRBlueMica.png", "GameData\\Graph\\Color\\0White.png"},
    {"GameData\\Graph\\Color\\0Silver.png", "GameData\\Graph\\Color\\0Silver.png"},
    {"GameData\\Graph\\Color\\0White.png", "GameData\\Graph\\Color\\0Silver.png"},
    {"GameData\\Graph\\Color\\0VintageRed.png", "GameData\\Graph\\Color\\0WRBlueMica.png"},
};

const char kAuraFile[] = "GameData\\Model\\Stage\\Aura.png";
// Serves both as the car's shadow and, stretched thin, as the skid streaks.
const char kShadowFile[] = "GameData\\Model\\Stage\\Shadow.mqo";
const char kExhaustFlameFile[] = "GameData\\Model\\Cars\\TurboFire\\Fire_CT9A.mqo";
// The one car with an exhaust flame model; this index has to follow its row if the tables are
// reordered.
constexpr int kTurboCar = 4;

// Fractions are the nearest single-precision values, as the car tuning was
// made with them.
const CarSpec kCarSpecs[kCarCount] = {
    {66.0, -61.0, 40.2f, 0.58f, 18.0,  -18.0, 0.5,   1.11f, 0,     1, 0,     0,
     1,    62.0,  -69.0, 47.0,  135.0, 130.0, 0.04f, 0.01f, 0.04f, 0, 320.0f},
    {68.7f, -61.5, 40.5,  0.58f, 18.0,  -18.0, 0.5,   1.09f,     0,      1, 1,     3,
     1,     62.0,  -70.0, 47.0,  155.0, 150.0, 0.04f, -0.00015f, 0.001f, 1, 330.0f},
    {68.7f, -70.5, 40.5,  0.58f, 18.0,  -18.0, 0.5,   1.12f,  0,      1, 2,     3,
     1,     64.0,  -72.0, 47.0,  175.0, 170.0, 0.04f, -0.03f, -0.03f, 1, 340.0f},
    {61.7f, -61.5, 40.5,  0.58f, 18.0,  -18.0, 0.5,   1.07f,  0,      1, 2,     3,
     1,     64.0,  -69.0, 47.0,  170.0, 165.0, 0.04f, -0.03f, -0.03f, 2, 345.0f},
    {57.0, -67.5, 35.0,  0.5,  17.0,  -16.0, 0.44f, 1.01f,    0,     1, 1,     1,
     0,    58.0,  -69.0, 47.0, 150.0, 145.0, 0.04f, -0.0002f, 0.01f, 1, 325.0f},
};

// Any class outside 1 to 3 gets the lowest gain, 0.7; car 0, with class 0, is such a case.
double DriftYawGain(int tyreClass) {
  switch (tyreClass) {
    case 3: return 1.2;
    case 2: return 1.0;
    case 1: return 0.8;
    default: return 0.7;
  }
}

bool CarsIntoStage() { return RaceCore().settings.grandPrixStage >= 2; }

}  // namespace

// An index out of range returns before any output is written, so the caller's handles keep their
// old values. Front and rear tyres of a side share a file but are loaded separately, giving each
// wheel its own handle.
void LoadCarModels(int car, int* body, int* tyreFrontRight, int* tyreRearLeft, int* tyreRearRight, int* tyreFrontLeft) {
  if (car < 0 || car >= kCarCount) return;
  const CarFiles& f = kCarFiles[car];
  *body = zt::MV1LoadModel(f.body);
  *tyreFrontRight = zt::MV1LoadModel(f.tyreRight);
  *tyreRearLeft = zt::MV1LoadModel(f.tyreLeft);
  *tyreRearRight = zt::MV1LoadModel(f.tyreRight);
  *tyreFrontLeft = zt::MV1LoadModel(f.tyreLeft);
}

void SetCarSpec(int car) {
  if (car < 0 || car >= kCarCount) return;
  RaceCore().carSpec = kCarSpecs[car];
}

void LoadCarColorImages(int colour, int car) {
  if (colour < 0 || colour > 1 || car < 0 || car >= kCarCount) return;
  RaceCore().carModels.colourTextures[colour] = zt::LoadGraphFile(kBodyColours[car][colour], 1);
}

void LoadRaceModels() {
  CarModels& m = RaceCore().carModels;
  int car = RaceCore().settings.car;
  LoadCarModels(car, &m.body, &m.tyreFrontRight, &m.tyreRearLeft, &m.tyreRearRight, &m.tyreFrontLeft);
  m.auraImage = zt::LoadGraphFile(kAuraFile, 1);
  m.shadow = zt::MV1LoadModel(kShadowFile);
  // Only the first streak is loaded here; the other three stay -1 until SetupCarModel copies them
  // from it.
  m.streaks = {zt::MV1LoadModel(kShadowFile), -1, -1, -1};
  m.exhaustFlame = car == kTurboCar ? zt::MV1LoadModel(kExhaustFlameFile) : -1;
}

void ApplyCarSpec() {
  SetCarSpec(RaceCore().settings.car);
  CarState& c = RaceCore().car;
  // Car 0 gets 40.2 + 2.0 = 42.2. InitCarState carries this sum over and does not add the 2.0
  // again.
  c.halfTrack = RaceCore().carSpec.halfTrack + 2.0;
  c.shadowScaleX = static_cast<float>(RaceCore().carSpec.shadowScaleX);
  c.shadowScaleY = static_cast<float>(RaceCore().carSpec.shadowScaleY);
  c.powerBandMode = RaceCore().settings.inputSet == 1 ? PowerBand::kFlat : PowerBand::kHighRevs;
}

void SetupCarModel() {
  CarModels& m = RaceCore().carModels;
  const int colour = RaceCore().settings.colour;
  LoadCarColorImages(colour, RaceCore().settings.car);
  // The range test keeps a bad colour from indexing past the two texture slots; such a colour
  // passes -1 instead.
  int texture = colour >= 0 && colour <= 1 ? m.colourTextures[colour] : -1;
  zt::MV1ReplaceTextureGraph(m.body, 1, texture, 0);
  zt::MV1SetModelScale(m.body, {0.5f, 0.5f, 0.5f});
  const float tyre = static_cast<float>(RaceCore().carSpec.tyreScale);
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    zt::MV1SetModelScale(t, {tyre, tyre, tyre});
  }
  zt::MV1SetModelScale(m.shadow, {RaceCore().car.shadowScaleX, RaceCore().car.shadowScaleY, 1.0f});
  // Copies are made before the scaling loop, which then gives all four streaks the same thin
  // shape.
  for (int i = 1; i < 4; ++i) m.streaks[i] = zt::MV1CopyModel(m.streaks[0]);
  for (int s : m.streaks) zt::MV1SetModelScale(s, {0.1f, 5.0f, 0.1f});
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    zt::MV1ShowFrame(t, kTyreSmokeFirstFrame, 0);
    zt::MV1ShowFrame(t, kTyreSmokeSecondFrame, 0);
  }
}

void InitCarState() {
  CarState& c = RaceCore().car;
  const CarSpec& spec = RaceCore().carSpec;

  // What the start grid, the race settings and an earlier Grand Prix stage
  // leave stays; everything else starts from zero.
  CarState kept = c;
  c = CarState{};
  c.position = kept.position;
  c.direction = kept.direction;
  c.bodyDirection = kept.bodyDirection;
  c.leftVector = kept.leftVector;
  c.rightVector = kept.rightVector;
  c.gearbox = kept.gearbox;
  // These three were set by ApplyCarSpec, which therefore has to run earlier; the ground probe
  // below already uses halfTrack.
  c.halfTrack = kept.halfTrack;
  c.shadowScaleX = kept.shadowScaleX;
  c.shadowScaleY = kept.shadowScaleY;

  c.leftQuarterTurn = zt::MakeRotationYMatrix(-kPi / 2);
  c.rightQuarterTurn = zt::MakeRotationYMatrix(kPi / 2);
  c.leftDegree = zt::MakeRotationYMatrix(-kOneDegree);
  c.rightDegree = zt::MakeRotationYMatrix(kOneDegree);
  c.bodyLeft = c.leftVector;
  c.bodyRight = c.rightVector;
  // The ground follow of the first frame probes under the front-right wheel
  // of the start position, not where the last race left the car.
  c.groundProbePoint = PointAlong(PointAlong(c.position, c.bodyDirection, spec.frontAxle), c.rightVector, c.halfTrack);

  c.gear = 1;
  const bool six = spec.sixSpeed == 1;
  c.gearTop = six ? kSixSpeedGearTop : kFiveSpeedGearTop;
  // The last gear's top comes from the car, not the shared table: car 0 puts 320 in slot 6,
  // five-speed car 4 puts 325 in slot 5.
  if (six)
    c.gearTop[6] = spec.topSpeed;
  else
    c.gearTop[5] = spec.topSpeed;
  const std::array<double, 12>& base = six ? kSixSpeedGains : kFiveSpeedGains;
  // The offset is subtracted, so a negative one makes a car stronger: car 2's -0.03 adds 0.03 to
  // each gain, cornering slots included. Slot 0 stays zero.
  for (int slot = 1; slot <= 11; ++slot) c.gearGain[slot] = base[slot] - spec.powerOffset;
  c.overTopDrag = 0.18f;
  // Car 0 gets 0.25 - 0.04 = 0.21, car 2 gets 0.25 + 0.03 = 0.28 and so brakes harder.
  c.brakeDrag = 0.25 - spec.brakeOffset;
  c.coastDrag = 0.07f;
  c.brakeTurnLine = 130.0;
  c.wallDragUnit = 0.3f;
  // Repeated from ApplyCarSpec because the reset above cleared it.
  c.powerBandMode = RaceCore().settings.inputSet == 1 ? PowerBand::kFlat : PowerBand::kHighRevs;

  if (CarsIntoStage()) {
    c.fuel = kept.fuel;
    c.tyreLife = kept.tyreLife;
    c.bodyDamaged = kept.bodyDamaged;
  } else {
    c.fuel = 100.0f;
    c.tyreLife = 100.0f;
    c.bodyDamaged = 0;
  }
  const bool damaged = c.bodyDamaged == 1 && CarsIntoStage();
  // Both frames are set each time, since a crash spin swaps them on the model itself and resetting
  // CarState does not swap them back.
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyIntactFrame, damaged ? 0 : 1);
  zt::MV1ShowFrame(RaceCore().carModels.body, kBodyDamagedFrame, damaged ? 1 : 0);

  c.steerLimit = 1.25;
  c.driftLimitScale = 1.25;
  c.turnAddPower = 20.0;
  c.turnAddCoast = 20.0;
  c.driftWindowLeft = 15;
  c.driftWindowRight = 15;
  c.driftYawGain = DriftYawGain(spec.tyreClass);
  c.driftAngleDivisor = 1.0;
  c.driftLimitFactor = 0.9;
  c.wheelSpin = 1.0;
  // Full fade value: the first smoke layer starts opaque and the second, at 1 - smokeFade,
  // invisible.
  c.smokeFade = 1.0f;

  if (RaceCore().settings.car == kTurboCar) zt::MV1SetModelScale(RaceCore().carModels.exhaustFlame, {0.5f, 0.5f, 0.5f});
  RaceCore().exhaustFlame = {0, 0, 10.0f};
  zt::MV1SetMaterialEmissive(RaceCore().carModels.body, 1, 0.1f, 0.1f, 0.1f, 1.0f);

  // Only course 0 starts under the autopilot, which must first find the guide chain; elsewhere
  // DriveAutopilot returns without touching the controls.
  c.autopilot = RaceCore().settings.course == 0 ? AutopilotState::kSearching : AutopilotState::kOff;
  // These race-wide fields live outside CarState, so the reset above does not reach them and a
  // previous race's ending would otherwise remain.
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
  RaceCore().loopState = RaceLoopState::kRacing;
  RaceCore().hitSoundRequest = 0;
}

void ReleaseRaceModels() {
  CarModels& m = RaceCore().carModels;
  // Loops over pointers rather than values so that the stored handles themselves become -1 and no
  // released handle stays behind.
  for (int* model :
       {&m.body, &m.tyreFrontLeft, &m.tyreFrontRight, &m.tyreRearLeft, &m.tyreRearRight, &m.exhaustFlame}) {
    zt::MV1ReleaseModel(*model);
    *model = -1;
  }
}

}  // namespace game

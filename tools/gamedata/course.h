// The course builder: a closed centre line made of straights and arcs
// (a polygon with its corners rounded), a height profile, and from them the
// course model (ground, walls and judge lines as hidden frames, the visible
// road and scenery), the guide chain, the pit-lane chain and the trackside
// spots. World units throughout; the models are written at 1/30 because the
// race scales them by 30. The race tests use it for small test courses.
#pragma once

#include <string>
#include <vector>

#include "tools/gamedata/basics.h"
#include "tools/gamedata/mqo.h"

namespace zt::gamedata {

// Frames of the course model.
enum CourseFrame {
  kGroundFrame = 0,
  kWallFrame = 1,
  kLapLineA = 2,
  kLapLineB = 3,
  kCheckLineA = 4,
  kCheckLineB = 5,
  kPitEntryA = 6,
  kPitEntryB = 7,
  kRoadFrame = 8,
  kTerrainFrame = 9,
  kBarrierFrame = 10,
  kKerbFrame = 11,
  kNearFrame = 12,
  kCourseFrameCount = 21,
};

struct Hill {
  double amplitude;  // units
  int waves;         // per lap
  double phase;      // radians
};

// How the course looks; only the visible frames read it.
struct CourseLook {
  std::string terrainTexture = "Grass.png";
  std::string treeTexture = "Tree.png";
  std::string hillTexture = "Mountain.png";
  int trees = 600;
  double hillHeight = 5000;
};

struct CourseSpec {
  std::string name;
  Vec3 start;                 // the car's start position; the ground lies 20 below
  Vec2 startDirection;        // (x, z), any length
  std::vector<Vec2> corners;  // polygon corners (ahead, left) around the start, scaled to fit `length`
  std::vector<double> radii;  // corner radii
  double length = 0;          // lap length along the centre line
  double lapLine = 250;       // arc length from the start to the lap line's first half
  int guideFrames = 0;
  int pitSide = 1;  // +1 the pit lane lies right of the road, -1 left; 0 none
  std::vector<Hill> hills;
  bool scenery = true;  // false: only the judge frames and a bare road (test courses)
  CourseLook look;
};

// Cross-section sizes.
constexpr double kRoadHalfWidth = 350;
constexpr double kWallOffset = 420;     // walls stand this far from the centre line
constexpr double kPitWallOffset = 980;  // ... and this far on the pit side of the pit zone
constexpr double kPitLaneOffset = 700;  // the pit chain runs here
constexpr double kLineDepth = 300;      // each half of a judge line
constexpr double kCarHeight = 20;       // car position above the ground
constexpr double kDrawCell = 8000;      // the squares the long frames are cut into

struct Course {
  CourseSpec spec;
  double length = 0;    // exact lap length
  double lapLineS = 0;  // arc length (from the start) of the lap line
  double checkS = 0;
  double scale = 1;  // the factor applied to the corners

  // The centre line at arc length s from the start (wrapped).
  Vec2 Point(double s) const;        // (x, z)
  Vec2 Heading(double s) const;      // unit (x, z)
  Vec2 Right(double s) const;        // the car's right: heading turned by +90 degrees about Y
  double Curvature(double s) const;  // 1 / radius, 0 on straights, + for left turns
  double Ground(double s) const;     // ground height on the centre line
  double LeftWall(double s) const;   // lateral offsets of the walls (left negative)
  double RightWall(double s) const;
  Vec3 At(double s, double lateral, double up = 0) const;

  MqoModel model;                            // the course: frames of CourseFrame
  MqoModel guide;                            // one waypoint triangle per frame
  MqoModel pit;                              // the pit lane's waypoints
  MqoModel replay;                           // frame 0: trackside camera panels
  std::vector<Vec3> guidePoints, pitPoints;  // where the waypoint triangles lie

  struct Segment {
    bool arc;
    Vec2 p0, dir;                 // straight: start and direction
    Vec2 centre;                  // arc
    double radius, angle0, turn;  // arc: start angle, signed sweep (radians, + counter-clockwise in x-z)
    double s0, length;
  };
  std::vector<Segment> segments;
  double startOffset = 0;  // raw arc length of the start
};

// The course model as the game loads it: the frames that run the whole lap
// (road, terrain, barriers, kerbs, trees) keep the faces of one square of
// `cell` units and hand the others to frames of their own after the fixed
// ones, a frame per square, so that drawing skips the squares out of view.
// Faces wider than a square come last, in a frame of their own per frame.
MqoModel CourseForDrawing(const Course& c, double cell = kDrawCell);

// Builds everything; an empty `error` means the spec was feasible.
Course BuildCourse(const CourseSpec& spec, std::string* error);

// The three courses of the game.
std::vector<CourseSpec> GameCourses();

}  // namespace zt::gamedata

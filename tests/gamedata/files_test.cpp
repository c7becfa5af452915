// The generated GameData, checked with independent readers: the archives
// against the file table and the folder they came from (through zt_archive),
// the pictures through ImageMagick, the sounds through libvorbisfile, the
// models as text the engine's MQO reader accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "tests/exec_failure.h"
#include "tests/test_util.h"
#include "tools/archive_writer.h"
#include "tools/gamedata/manifest.h"
#include "tools/gamedata/pictures.h"
#include "tools/gamedata/sound.h"

namespace zt::gamedata {
namespace {

const std::string kRoot = std::string(ZT_GAME_DIR) + "/GameData";

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Host(const std::string& inside) {
  std::string p = kRoot + "/" + inside;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Runs a program (no shell) and returns what it printed.
std::string RunProgram(std::vector<std::string> argv) {
  int fd[2];
  if (pipe(fd) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd[1], 1);
    close(fd[0]);
    close(fd[1]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    zt::test::ExitExecFailed(args[0], 127);
  }
  close(fd[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

void Walk(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || (n.size() > 5 && n.substr(n.size() - 5) == ".vntl")) continue;
    std::string p = dir + "/" + n, inside = prefix.empty() ? n : prefix + "\\" + n;
    if (e->d_type == DT_DIR)
      Walk(p, inside, out);
    else
      out->insert(inside);
  }
  closedir(d);
}

TEST(GameDataArchives, HoldEveryListedFileAndNothingUnknown) {
  std::map<std::string, int> counts;
  std::set<std::string> listed;
  for (const DataFile& f : GameDataFiles()) {
    listed.insert(f.path);
    counts[f.path.substr(f.path.rfind('.'))]++;
  }
  EXPECT_EQ(counts[".png"], 143);
  EXPECT_EQ(counts[".jpg"], 1);
  EXPECT_EQ(counts[".mqo"], 34);
  EXPECT_EQ(counts[".ogg"], 25);
  EXPECT_EQ(listed.size(), GameDataFiles().size()) << "a name is listed twice";
  std::set<std::string> folder;
  Walk(kRoot, "", &folder);
  for (const std::string& p : listed) EXPECT_TRUE(folder.count(p)) << p;
  for (const std::string& p : folder) {
    bool texture = p.rfind("Model\\", 0) == 0 && p.substr(p.size() - 4) == ".png";
    EXPECT_TRUE(listed.count(p) || texture) << "not in the file table: " << p;
  }
  // Each archive holds its folder byte for byte.
  size_t members = 0;
  for (const char* top : {"Graph", "Model", "Sound"}) {
    std::vector<ArchiveMember> files;
    std::string error;
    ASSERT_TRUE(ReadArchiveMembers(Read(kRoot + "/" + top + ".vntl"), "", &files, &error)) << error;
    for (const ArchiveMember& m : files) {
      std::string inside = std::string(top) + "\\" + m.path;
      ASSERT_TRUE(folder.count(inside)) << inside;
      EXPECT_EQ(m.data, Read(Host(inside))) << inside;
      EXPECT_EQ(m.lastWrite.dwHighDateTime, 30050933u) << "fixed time: 2010-01-01";
    }
    members += files.size();
  }
  EXPECT_EQ(members, folder.size());
}

TEST(GameDataArchives, ToolListsAndExtractsWhatWasPacked) {
  test::TempFolder temp("zt_gamedata");
  for (const char* top : {"Graph", "Model", "Sound"}) {
    std::string archive = kRoot + "/" + top + ".vntl", into = temp.path() + "/" + top;
    std::string listing = RunProgram({ZT_ARCHIVE_TOOL, "--list", archive});
    std::set<std::string> inFolder;
    Walk(kRoot + "/" + top, "", &inFolder);
    std::istringstream lines(listing);
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      std::string name = line.substr(0, line.find('\t'));
      EXPECT_TRUE(inFolder.count(name)) << line;
      EXPECT_NE(line.find("2010-01-01 00:00:00"), std::string::npos) << line;
    }
    EXPECT_EQ(n, inFolder.size());
    RunProgram({ZT_ARCHIVE_TOOL, "--extract", archive, into});
    std::set<std::string> out;
    Walk(into, "", &out);
    EXPECT_EQ(out, inFolder);
    for (const std::string& p : out) {
      std::string rel = p;
      for (char& c : rel)
        if (c == '\\') c = '/';
      ASSERT_EQ(Read(into + "/" + rel), Read(kRoot + "/" + top + "/" + rel)) << p;
    }
  }
}

// Every "GameData\..." the game's sources name is in the table.
TEST(GameDataArchives, GameSourcesNameOnlyListedFiles) {
  std::set<std::string> listed;
  for (const DataFile& f : GameDataFiles()) listed.insert(f.path);
  std::vector<std::string> sources;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name, p = dir + "/" + n;
      if (n == "." || n == "..") continue;
      if (e->d_type == DT_DIR)
        walk(p);
      else if (n.size() > 2 && (n.substr(n.size() - 4) == ".cpp" || n.substr(n.size() - 2) == ".h"))
        sources.push_back(p);
    }
    closedir(d);
  };
  walk(std::string(ZT_SOURCE_DIR) + "/game");
  const std::string key = "\"GameData\\\\";
  for (const std::string& file : sources) {
    std::vector<uint8_t> bytes = Read(file);
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      size_t end = text.find('"', at + key.size());
      std::string literal = text.substr(at + key.size(), end - at - key.size()), name;
      for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size() && literal[i + 1] == '\\') ++i;
        name += literal[i];
      }
      EXPECT_TRUE(listed.count(name)) << file << ": GameData\\" << name;
    }
  }
}

// ---------------------------------------------------------------- pictures (ImageMagick)

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// The size from the PNG's own header (its first chunk, IHDR, holds width and
// height big-endian), the pixels as ImageMagick decodes them: a decode of
// another size shows in the callers' size check.
Image Load(const std::string& inside) {
  Image im;
  const std::vector<uint8_t> head = Read(Host(inside));  // the whole file, read for its first 24 bytes
  if (head.size() >= 24 && std::memcmp(head.data() + 1, "PNG", 3) == 0 &&
      std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    im.w = be32(16);
    im.h = be32(20);
  }
  std::string raw = RunProgram({"convert", Host(inside), "-depth", "8", "rgba:-"});
  im.rgba.assign(raw.begin(), raw.end());
  return im;
}

TEST(GameDataPictures, SizesAndOpacity) {
  struct Case {
    const char* path;
    int w, h;
    int opaque;  // 1 opaque, 0 has transparency, -1 either
  };
  const Case cases[] = {
      // clang-format off
      {"Graph\\Menu\\Not.png", 350, 200, 0},           {"Graph\\Menu\\typebox.png", 350, 200, 0},
      {"Graph\\Menu\\CourseBar\\Beginner.png", 350, 200, -1}, {"Graph\\Menu\\CarBar\\Expert.png", 350, 200, -1},
      {"Graph\\Menu\\CourseBar\\ExpMap.png", 350, 200, -1},   {"Graph\\Menu\\CourseBar\\Advthum2.png", 350, 200, -1},
      {"Graph\\Menu\\CarBar\\Evo_2.png", 350, 200, -1},       {"Graph\\Menu\\MainMenuBar\\GrandPrix.png", 350, 200, -1},
      {"Graph\\Race\\Num1.png", 480, 72, 0},           {"Graph\\Race\\Num2.png", 480, 72, 0},
      {"Graph\\Race\\Num3.png", 480, 72, 0},           {"Graph\\Race\\Num_Symbol1.png", 240, 72, 0},
      {"Graph\\Race\\CountLogo\\FINISH!.png", 650, 196, 0}, {"Graph\\Race\\CountLogo\\FINISH!3.png", 650, 196, 0},
      {"Graph\\Race\\CountLogo\\RETIRE.png", 750, 160, 0},  {"Graph\\Race\\CountLogo\\RETIRE2.png", 750, 160, 0},
      {"Graph\\Race\\meterPointer.png", 410, 300, 0},  {"Graph\\Race\\PlaPos.png", 120, 120, 0},
      {"Graph\\Race\\Beginner.png", 1024, 1024, 0},    {"Graph\\Race\\Expert.png", 1024, 1024, 0},
      {"Graph\\Menu\\Tittle\\Top2.png", 800, 600, 1},  {"Graph\\Menu\\VNTLback.png", 800, 600, 1},
      {"Graph\\Load\\Load1.png", 800, 600, 1},         {"Graph\\Load\\Load3.png", 800, 600, 1},
      {"Graph\\Color\\0White.png", 256, 256, 1},       {"Graph\\Color\\0VintageRed.png", 256, 256, 1},
      // clang-format on
  };
  for (const Case& c : cases) {
    Image im = Load(c.path);
    EXPECT_EQ(im.w, c.w) << c.path;
    EXPECT_EQ(im.h, c.h) << c.path;
    ASSERT_EQ(im.rgba.size(), static_cast<size_t>(c.w) * c.h * 4) << c.path;
    bool opaque = true;
    for (size_t i = 3; i < im.rgba.size(); i += 4) opaque = opaque && im.rgba[i] == 255;
    if (c.opaque >= 0) {
      EXPECT_EQ(opaque, c.opaque == 1) << c.path;
    }
  }
}

TEST(GameDataPictures, FactsTheCodeRelieson) {
  // The dimming picture: black at about half opacity.
  Image no = Load("Graph\\Menu\\Not.png");
  EXPECT_NEAR(no.at(175, 100)[3], 128, 8);
  EXPECT_EQ(no.at(175, 100)[0], 0);
  // The selector is a hollow frame.
  Image box = Load("Graph\\Menu\\typebox.png");
  EXPECT_EQ(box.at(175, 100)[3], 0);
  EXPECT_GT(box.at(10, 100)[3], 200);
  // Digit ink stays within 42 of each 48-pixel cell.
  for (const char* strip : {"Graph\\Race\\Num1.png", "Graph\\Race\\Num2.png", "Graph\\Race\\Num_Symbol1.png"}) {
    Image im = Load(strip);
    for (int cell = 0; cell < im.w / 48; ++cell) {
      int x0 = 99, x1 = -1;
      for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < 48; ++x) {
          if (im.at(cell * 48 + x, y)[3] > 8) x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
      }
      ASSERT_GE(x1, 0) << strip << " cell " << cell << " is empty";
      EXPECT_LE(x1 - x0 + 1, 42) << strip << " cell " << cell;
    }
  }
  // Bars keep x 40-210, y 115-198 plain for the sprite digits.
  for (const char* bar : {"Graph\\Menu\\CourseBar\\Beginner.png", "Graph\\Menu\\CourseBar\\Expert.png",
                          "Graph\\Menu\\CarBar\\Advanced.png"}) {
    Image im = Load(bar);
    int lo = 255, hi = 0;
    for (int y = 115; y < 198; ++y) {
      for (int x = 40; x < 210; ++x) lo = std::min<int>(lo, im.at(x, y)[1]), hi = std::max<int>(hi, im.at(x, y)[1]);
    }
    EXPECT_LT(hi - lo, 110) << bar;  // a gradient, no lettering
  }
  // Tinted pictures are white where they show.
  for (const char* white : {"Graph\\Race\\TireGrip.png", "Model\\Stage\\Aura.png"}) {
    Image im = Load(white);
    for (size_t i = 0; i < im.rgba.size(); i += 4) {
      if (im.rgba[i + 3] > 32) {
        ASSERT_GE(std::min({im.rgba[i], im.rgba[i + 1], im.rgba[i + 2]}), 250) << white;
      }
    }
  }
  // The car marker turns with the map: a quarter turn changes nothing much.
  Image mark = Load("Graph\\Race\\PlaPos.png");
  int worst = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) worst = std::max(worst, std::abs(mark.at(x, y)[3] - mark.at(119 - y, x)[3]));
  }
  EXPECT_LT(worst, 40);
  // Course maps: the road under the start point, transparent far from it.
  std::vector<CourseSpec> specs = GameCourses();
  const char* maps[3] = {"Graph\\Race\\Beginner.png", "Graph\\Race\\Advanced.png", "Graph\\Race\\Expert.png"};
  for (int k = 0; k < 3; ++k) {
    Image im = Load(maps[k]);
    Vec2 p = MapPixel(specs[k].start.x, specs[k].start.z);
    EXPECT_GT(im.at(static_cast<int>(p.x), static_cast<int>(p.y))[3], 200) << maps[k];
    EXPECT_EQ(im.at(2, 2)[3], 0) << maps[k];
  }
}

// ---------------------------------------------------------------- sounds (libvorbisfile)

struct Decoded {
  long rate = 0;
  int channels = 0;
  std::vector<float> mono;  // channels averaged
  float peak = 0;           // of any channel
};

Decoded Decode(const std::string& inside) {
  Decoded d;
  OggVorbis_File vf;
  if (ov_fopen(Host(inside).c_str(), &vf) != 0) return d;
  vorbis_info* vi = ov_info(&vf, -1);
  d.rate = vi->rate;
  d.channels = vi->channels;
  float** pcm;
  int section;
  for (long n; (n = ov_read_float(&vf, &pcm, 4096, &section)) > 0;) {
    for (long i = 0; i < n; ++i) {
      float v = 0;
      for (int c = 0; c < d.channels; ++c) {
        v += pcm[c][i];
        d.peak = std::max(d.peak, std::fabs(pcm[c][i]));
      }
      d.mono.push_back(v / d.channels);
    }
  }
  ov_clear(&vf);
  return d;
}

// How well the sample after the last continues the signal: the jump there
// against the usual step between neighbouring samples.
double Seam(const std::vector<float>& x, size_t loop) {
  double typical = 0;
  for (size_t i = 1; i < x.size(); ++i) typical += std::fabs(x[i] - x[i - 1]);
  typical /= static_cast<double>(x.size() - 1);
  return std::fabs(x[loop] - x.back()) / std::max(1e-6, typical);
}

TEST(GameDataSounds, RatesLengthsAndLoops) {
  for (const DataFile& f : GameDataFiles()) {
    if (f.kind != FileKind::kSound) continue;
    Decoded d = Decode(f.path);
    ASSERT_EQ(d.rate, 44100) << f.path;
    double seconds = static_cast<double>(d.mono.size()) / 44100;
    EXPECT_GT(seconds, 0.05) << f.path;
    EXPECT_LE(seconds, 180) << f.path;
    std::string name = f.path.substr(f.path.rfind('\\') + 1);
    int loopMs = f.path.find("BGM") != std::string::npos ? MusicLoopMs(name) : -1;
    if (name == "engine1.ogg") loopMs = 0;
    if (name == "brake.ogg" || name == "squeal.ogg") loopMs = 400;
    if (f.path.find("_F.ogg") != std::string::npos) {
      EXPECT_GE(seconds, 5) << f.path;
      EXPECT_LE(seconds, 15) << f.path;
    }
    if (loopMs < 0) continue;
    size_t loop = LoopFrames(loopMs);
    ASSERT_LT(loop, d.mono.size()) << f.path;
    EXPECT_LT(Seam(d.mono, loop), 30.0) << f.path << ": the end does not run into the loop point";
  }
  // Menu music loops at 16346 ms like the race music at its own points.
  EXPECT_EQ(MusicLoopMs("gear.ogg"), 16346);
  EXPECT_EQ(MusicLoopMs("BlueSky.ogg"), 65120);
  EXPECT_EQ(MusicLoopMs("Gen-ou.ogg"), 34353);
  EXPECT_EQ(MusicLoopMs("lost_shrine.ogg"), 56882);
  EXPECT_EQ(MusicLoopMs("scramble.ogg"), 31021);
}

// The Ogg pages of a file, walked by their headers: the header-type byte of
// each, or nothing when the pages do not tile the file.
std::vector<uint8_t> PageFlags(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> flags;
  size_t at = 0;
  while (at + 27 <= file.size()) {
    if (std::memcmp(file.data() + at, "OggS", 4) != 0) return {};
    size_t segments = file[at + 26], body = 0;
    if (at + 27 + segments > file.size()) return {};
    for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
    flags.push_back(file[at + 5]);
    at += 27 + segments + body;
  }
  if (at != file.size()) return {};
  return flags;
}

// Each sound decodes to every frame the generator made (oggdec, not our
// reader, counts them), and its stream ends with the end-of-stream page, so
// nothing is cut from a one-shot's tail or a loop's seam.
TEST(GameDataSounds, WholeLengthAndEndOfStream) {
  constexpr uint8_t kEndOfStream = 0x04;
  for (const DataFile& f : GameDataFiles()) {
    if (f.kind != FileKind::kSound) continue;
    std::string name = f.path.substr(f.path.rfind('\\') + 1);
    bool music = f.path.find("\\BGM\\") != std::string::npos;  // stereo; the effects are mono
    size_t frames = music ? MusicFrames(name) : SoundEffect(name).frames();
    ASSERT_GT(frames, 0u) << f.path;
    std::string raw = RunProgram({"oggdec", "--quiet", "--raw", "--bits", "16", "-o", "-", Host(f.path)});
    EXPECT_EQ(raw.size(), frames * 2 * (music ? 2 : 1)) << f.path;
    std::vector<uint8_t> flags = PageFlags(Read(Host(f.path)));
    ASSERT_FALSE(flags.empty()) << f.path << ": pages do not tile the file";
    EXPECT_EQ(flags.back() & kEndOfStream, kEndOfStream) << f.path << ": last page without the end flag";
    for (size_t i = 0; i + 1 < flags.size(); ++i) EXPECT_EQ(flags[i] & kEndOfStream, 0) << f.path << " page " << i;
    std::string info = RunProgram({"ogginfo", Host(f.path)});
    EXPECT_NE(info.find("Vorbis stream 1"), std::string::npos) << f.path << "\n" << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << f.path << "\n" << info;
    EXPECT_EQ(info.find("Warning"), std::string::npos) << f.path << "\n" << info;
  }
}

TEST(GameDataSounds, CountdownBeepsAndCheckTail) {
  Decoded d = Decode("Sound\\Count123.ogg");
  ASSERT_GT(d.mono.size(), 44100u * 2);
  float early = 0;
  for (size_t i = 0; i < 44100 * 60 / 1000; ++i) early = std::max(early, std::fabs(d.mono[i]));
  EXPECT_LT(early, 0.002f) << "the first 60 ms must be silent";
  // Onsets: the first sample above a tenth of the peak after each silence.
  float peak = 0;
  for (float v : d.mono) peak = std::max(peak, std::fabs(v));
  std::vector<double> onsets;
  size_t quiet = 0;
  for (size_t i = 0; i < d.mono.size(); ++i) {
    if (std::fabs(d.mono[i]) > peak * 0.1f) {
      if (quiet > 44100 / 5 || onsets.empty()) onsets.push_back(static_cast<double>(i) / 44100);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  ASSERT_EQ(onsets.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(onsets[k], 0.1 + k, 0.010);
  Decoded check = Decode("Sound\\Check.ogg");
  EXPECT_GE(check.mono.size(), 44100u * 14 / 10);
  float tail = 0;
  for (size_t i = check.mono.size() - 44100 / 5; i < check.mono.size(); ++i)
    tail = std::max(tail, std::fabs(check.mono[i]));
  EXPECT_LT(tail, 0.002f);
}

// The mixer adds the race's voices as they are and clamps the sum. The
// loudest moments of a race, every sound at full volume, with the peaks of
// its sounds added as if they met: below full scale, so nothing clips.
TEST(GameDataSounds, TheRacesLoudestMixesStayBelowFullScale) {
  auto peak = [](const char* file) {
    Decoded d = Decode(std::string("Sound\\") + file);
    EXPECT_GT(d.peak, 0.01f) << file;
    return static_cast<double>(d.peak);
  };
  // Any race piece, or the finish piece that follows it while the engine
  // still runs.
  double music = 0;
  for (const char* piece : {"BlueSky", "Gen-ou", "lost_shrine", "scramble"}) {
    music = std::max({music, peak((std::string("BGM\\") + piece + ".ogg").c_str()),
                      peak((std::string("BGM\\") + piece + "_F.ogg").c_str())});
  }
  music = std::max(music, peak("BGM\\gear_F.ogg"));
  const double engine = peak("engine1.ogg");
  struct Moment {
    const char* what;
    double sum;
  } moments[] = {
      {"a crash in a braking, squealing drift",
       music + engine + std::max(peak("brake.ogg"), peak("squeal.ogg")) + std::max(peak("hit.ogg"), peak("Crash.ogg"))},
      // The count restarts on its three buffers a frame apart, which add up
      // at most in phase. Nothing else sounds then: the driver's keys act
      // from the start signal on, and the beeps end before it.
      {"a countdown beep", music + engine + 3 * peak("Count123.ogg")},
      {"the start signal with a gear change", music + engine + peak("CountGO!.ogg") + peak("Gear.ogg")},
  };
  for (const Moment& m : moments) EXPECT_LT(m.sum, 1.0) << m.what;

  // One copy of the count, about all that a device's mixing periods let
  // through of the three, is not the quietest sound of the race.
  std::string quietest;
  double quietestPeak = 1;
  for (const char* other : {"engine1.ogg", "brake.ogg", "squeal.ogg", "hit.ogg", "Crash.ogg", "Gear.ogg",
                            "CountGO!.ogg", "Check.ogg", "Menu\\OK.ogg"}) {
    if (peak(other) < quietestPeak) {
      quietestPeak = peak(other);
      quietest = other;
    }
  }
  EXPECT_GE(peak("Count123.ogg"), quietestPeak) << "the countdown beep is quieter than " << quietest;
}

// ---------------------------------------------------------------- models

TEST(GameDataModels, TextTheReaderTakes) {
  for (const DataFile& f : GameDataFiles()) {
    if (f.kind != FileKind::kModel) continue;
    std::vector<uint8_t> b = Read(Host(f.path));
    std::string text(b.begin(), b.end());
    ASSERT_EQ(text.rfind("Metasequoia Document\r\nFormat Text Ver 1.0\r\n", 0), 0u) << f.path;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << f.path << " has a bare LF";
      }
      ASSERT_TRUE(text[i] != 'e' || i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1])) ||
                  !std::isdigit(static_cast<unsigned char>(text[i + 1])))
          << f.path << ": exponent in a number";
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), 'M') > 0, true);
    size_t materials = text.find("Material ");
    ASSERT_NE(materials, std::string::npos) << f.path;
    EXPECT_EQ(text.find("Material ", materials + 1), std::string::npos) << f.path << ": one Material chunk";
    // Every texture lies beside the model.
    std::string dir = f.path.substr(0, f.path.rfind('\\') + 1);
    for (size_t at = text.find("tex(\""); at != std::string::npos; at = text.find("tex(\"", at + 1)) {
      std::string name = text.substr(at + 5, text.find('"', at + 5) - at - 5);
      EXPECT_FALSE(Read(Host(dir + name)).empty()) << f.path << " names " << name;
    }
    // Frames as the race counts them.
    size_t objects = 0, hidden = 0;
    for (size_t at = text.find("\r\nObject \""); at != std::string::npos; at = text.find("\r\nObject \"", at + 1))
      ++objects;
    for (size_t at = text.find("\tvisible 0\r\n"); at != std::string::npos; at = text.find("\tvisible 0\r\n", at + 1))
      ++hidden;
    if (f.path.find("Model\\Stage\\VNTL_") == 0) {
      EXPECT_GT(objects, 21u) << "the long frames cut into squares after the 21 fixed ones";
      EXPECT_EQ(hidden, 8u);
    } else if (f.path.find("Tire\\") != std::string::npos) {
      EXPECT_EQ(objects, 6u);
      EXPECT_EQ(hidden, 2u);
    } else if (f.path.find("Cars\\") != std::string::npos && f.path.find("Fire") == std::string::npos) {
      EXPECT_EQ(objects, 2u);
      EXPECT_EQ(hidden, 1u);
      EXPECT_NE(text.find("\"paint\""), std::string::npos);
    }
  }
}

// Regenerating a few files gives the same bytes as the build made.
TEST(GameDataReproducible, SameBytesAgain) {
  std::vector<Course> none;
  EXPECT_EQ(EncodePng(Picture("Graph\\Race\\Num1.png", none)), Read(Host("Graph\\Race\\Num1.png")));
  EXPECT_EQ(EncodePng(Picture("Graph\\Race\\meterbase.png", none)), Read(Host("Graph\\Race\\meterbase.png")));
  Pcm beep = SoundEffect("Count123.ogg");
  EXPECT_EQ(EncodeOgg(beep, 0.4f, static_cast<uint32_t>(SeedOf("Sound\\Count123.ogg"))),
            Read(Host("Sound\\Count123.ogg")));
}

}  // namespace
}  // namespace zt::gamedata

/*
 * Making and writing are two passes. MakeGameData builds the courses, turns each manifest entry
 * into a job, adds a job for each texture the models name, and runs them through RunAll, with the
 * results meeting in one tree behind a lock. WriteGameData takes the finished tree and stores
 * every entry twice, as a loose file and inside the archive of its top folder. A failure travels
 * back as text through the error pointer, together with an empty tree or false.
 */
#include "tools/gamedata/gamedata.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/archive_writer.h"
#include "tools/gamedata/course.h"
#include "tools/gamedata/manifest.h"
#include "tools/gamedata/models.h"
#include "tools/gamedata/pictures.h"
#include "tools/gamedata/sound.h"

namespace zt::gamedata {

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Without a backslash, rfind gives npos and npos + 1 wraps to 0, so the folder is empty and
// FileName returns the whole path. The folder keeps its trailing backslash, so Folder(path) + name
// is a complete path again.
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }
std::string FileName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// The model at a listed path, or an empty model.
MqoModel ModelAt(const std::string& path, const std::vector<Course>& courses) {
  std::string f = FileName(path), dir = Folder(path);
  const char* names[3] = {"Beginner", "Advanced", "Expert"};
  if (dir == "Model\\Cars\\") {
    for (int k = 0; k < 5; ++k) {
      if (f == GameCarShape(k).name + ".mqo") return CarBody(GameCarShape(k));
    }
  }
  // The file name itself carries the arguments: the set digit at index 4 and the side letter at
  // index 6. Any side letter but L gives the right-hand tyre.
  if (dir == "Model\\Cars\\Tire\\") return Tyre(f[4] - '0', f[6] == 'L');
  if (dir == "Model\\Cars\\TurboFire\\") return Flame();
  // From here on some models are matched by file name alone, whatever their folder.
  if (f == "Shadow.mqo") return Shadow();
  if (f == "BeginnerSky.mqo") return Sky("Sky.png");
  if (f == "Cloudy.mqo") return Sky("SkyCloudy.png");
  for (int k = 0; k < 3; ++k) {
    std::string n = names[k];
    // The names above and the courses are paired by index, so GameCourses must list beginner,
    // advanced and expert in this order.
    const Course& c = courses[static_cast<size_t>(k)];
    if (path == "Model\\Stage\\VNTL_" + n + ".mqo") return CourseForDrawing(c);
    if (path == "Model\\Stage\\RunNumHantei\\VNTL_" + n + ".mqo") return c.model;  // the rival judge: the same frames
    if (path == "Model\\Stage\\RunNumHantei\\VNTL_" + n + "2.mqo") return c.guide;
    if (path == "Model\\Stage\\RunNumHantei\\VNTL_" + n + "Pit.mqo") return c.pit;
  }
  if (f == "beginnerReplay.mqo") return courses[0].replay;
  if (f == "advancedReplay.mqo") return courses[1].replay;
  if (f == "advanced2Replay.mqo") return courses[2].replay;
  return MqoModel{};
}

// Jobs are handed out through a shared counter, so a thread that draws short jobs simply takes
// more of them. A job must not throw, because an exception leaving a std::thread ends the program.
void RunAll(std::vector<std::function<void()>>& jobs, int threads) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < jobs.size();) jobs[i]();
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so the pool starts at 1: threads = 4 makes three extra threads,
  // and 1 or less makes none.
  for (int t = 1; t < std::max(1, threads); ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
}

}  // namespace

DataTree MakeGameData(int threads, std::string* error) {
  std::vector<Course> courses;
  for (const CourseSpec& spec : GameCourses()) {
    std::string why;
    courses.push_back(BuildCourse(spec, &why));
    if (!why.empty()) {
      if (error) *error = why;
      return {};
    }
  }
  DataTree tree;
  std::mutex lock;
  std::vector<std::string> failures;
  // The one way into the tree, called from many threads at once. Empty bytes mean that nothing
  // could be made; the path is noted and the whole run fails later.
  auto put = [&](const std::string& path, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> hold(lock);
    if (bytes.empty()) failures.push_back(path);
    tree[path] = std::move(bytes);
  };
  std::vector<std::function<void()>> jobs;
  // The key removes duplicates: a texture that several models in one folder share is made once.
  std::map<std::string, bool> textures;  // folder + name
  for (const DataFile& file : GameDataFiles()) {
    const std::string path = file.path;
    switch (file.kind) {
      case FileKind::kPicture:
        // The path is captured by value because it dies with this loop turn, while the jobs run
        // after the loop. The references stay good since RunAll joins before this function
        // returns.
        jobs.push_back([&, path] {
          Canvas c = Picture(path, courses);
          if (c.width() == 0) return put(path, {});
          bool jpeg = path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0;
          put(path, jpeg ? EncodeJpeg(c, 90) : EncodePng(c));
        });
        break;
      case FileKind::kModel: {
        // The model is built here just to learn its texture names, and again inside the job for
        // its bytes, so models are not all held in memory.
        MqoModel m = ModelAt(path, courses);
        for (const std::string& t : m.Textures()) textures[Folder(path) + t] = true;
        jobs.push_back([&, path] { put(path, Bytes(WriteMqo(ModelAt(path, courses)))); });
        break;
      }
      case FileKind::kSound:
        jobs.push_back([&, path] {
          std::string f = FileName(path);
          Pcm pcm = Folder(path) == "Sound\\BGM\\" ? Music(f) : SoundEffect(f);
          if (pcm.samples.empty()) return put(path, {});
          // The seed comes from the path, so it does not depend on which thread runs the job or
          // when.
          put(path, EncodeOgg(pcm, pcm.channels == 2 ? 0.3f : 0.4f, static_cast<uint32_t>(SeedOf(path.c_str()))));
        });
        break;
    }
  }
  for (const auto& [path, unused] : textures) {
    (void)unused;
    jobs.push_back([&, path = path] {
      Canvas c = ModelTexture(FileName(path));
      put(path, c.width() ? EncodePng(c) : std::vector<uint8_t>{});
    });
  }
  // The longest jobs (music) first, so the threads finish together.
  std::stable_partition(jobs.begin(), jobs.end(), [](const std::function<void()>&) { return false; });
  RunAll(jobs, threads);
  if (!failures.empty()) {
    if (error) *error = "nothing made for " + failures.front();
    return {};
  }
  return tree;
}

namespace {

// Makes each parent in turn: "a/b/c" gives "a", "a/b", "a/b/c". Starting at 1 keeps a leading
// slash from giving an empty name, and a folder that already exists is no error.
bool MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Writes under a temporary name beside the target and renames it at the end, so a write that fails
// midway leaves the old target as it was.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::string temporary = path + ".part";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
      !out.flush()) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  out.close();
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool WriteGameData(const DataTree& tree, const std::string& root, std::string* error) {
  const std::string base = root + "/GameData";
  std::map<std::string, ArchiveBuilder> archives;
  // One fixed time for every entry: 2010-01-01 00:00 UTC.
  const uint64_t t = 129067776000000000ull;
  ArchiveFileTimes times;
  // FILETIME counts 100 ns ticks from 1601, here 12,906,777,600 seconds times 10,000,000, split
  // into its low and high 32 bits.
  times.creation = times.lastAccess = times.lastWrite =
      plat::FILETIME{static_cast<plat::DWORD>(t), static_cast<plat::DWORD>(t >> 32)};
  for (const auto& [path, bytes] : tree) {
    std::string host = path;
    std::replace(host.begin(), host.end(), '\\', '/');
    std::string full = base + "/" + host;
    if (!MakeFolders(full.substr(0, full.rfind('/'))) || !WriteFile(full, bytes, error)) {
      if (error && error->empty()) *error = "cannot make the folder of " + full;
      return false;
    }
    // "Model\Cars\x.mqo" goes into archive "Model" as "Cars\x.mqo"; the backslashes stay inside
    // the archive and turn into slashes only for the host file.
    std::string top = path.substr(0, path.find('\\'));
    std::string inside = path.substr(path.find('\\') + 1);
    if (!archives[top].AddFile(inside, bytes, times, error)) return false;
  }
  for (auto& [top, builder] : archives) {
    ArchiveWriterOptions options;
    std::vector<uint8_t> image = builder.Build(options, nullptr, error);
    if (image.empty() || !WriteFile(base + "/" + top + ".vntl", image, error)) return false;
  }
  std::vector<uint8_t> icon = EncodePng(ProgramIcon());
  // Folders are made only in the loop above, so with an empty tree the root must exist already.
  return WriteFile(root + "/icon108.png", icon, error);
}

}  // namespace zt::gamedata

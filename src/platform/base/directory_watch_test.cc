/*
 * Makes real changes under /tmp and checks which callbacks DirectoryWatch delivers. The tests that
 * expect a report start a watch with the callbacks of a Reports object, change something and then
 * block until the watch thread has recorded it. Reports keeps its counts under a mutex because the
 * callbacks run on that thread while the test waits on its own. It is declared before the watch,
 * so the thread has been joined by the time the mutex is destroyed.
 */
#include "platform/base/directory_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vessard {
namespace {

namespace fs = std::filesystem;

// What the watch reported, waited for with a bound that only keeps a broken watch from
// hanging the test.
class Reports {
 public:
  DirectoryWatch::Callbacks callbacks() {
    return {[this] { note(changes, ""); }, [this](const std::string& d) { note(lost, d); }};
  }
  bool waitForChange() {
    return waitFor([&] { return changes > 0; });
  }
  bool waitForLost() {
    return waitFor([&] { return !lostDir.empty(); });
  }
  std::string lostDirectory() {
    std::lock_guard lock(mutex);
    return lostDir;
  }

 private:
  // Serves both callbacks: a change passes an empty name, which leaves lostDir as it was.
  void note(int& counter, const std::string& dir) {
    std::lock_guard lock(mutex);
    ++counter;
    if (!dir.empty()) lostDir = dir;
    cv.notify_all();
  }
  // The predicate is checked before the first wait, so a report that arrived earlier is not
  // missed. False means that 30 seconds passed without one.
  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), pred);
  }

  std::mutex mutex;
  std::condition_variable cv;
  int changes = 0;
  int lost = 0;
  std::string lostDir;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the Xs in place, so the name has to be a writable array.
    char name[] = "/tmp/vessard-watch-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name, const std::string& content = "x") const {
    std::string p = path + "/" + name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    return p;
  }
  std::string path;
};

TEST(DirectoryWatch, ReportsEveryChangeOfWhatANameOpens) {
  struct Case {
    const char* name;
    void (*change)(const TempDir& dir, const TempDir& elsewhere);
  } cases[] = {
      {"created", [](const TempDir& d, const TempDir&) { d.file("new.pak"); }},
      {"deleted", [](const TempDir& d, const TempDir&) { fs::remove(d.path + "/a.pak"); }},
      {"renamed over",
       [](const TempDir& d, const TempDir&) {
         std::string other = d.file("other.tmp");
         fs::rename(other, d.path + "/a.pak");
       }},
      {"moved in from another directory",
       [](const TempDir& d, const TempDir& e) {
         fs::rename(e.file("in.pak"), d.path + "/in.pak");
       }},
      {"moved out", [](const TempDir& d,
                       const TempDir& e) { fs::rename(d.path + "/a.pak", e.path + "/a.pak"); }},
      {"made unreadable",
       [](const TempDir& d, const TempDir&) { ::chmod((d.path + "/a.pak").c_str(), 0); }},
      {"directory made unreadable",
       [](const TempDir& d, const TempDir&) { ::chmod(d.path.c_str(), 0300); }},
  };
  // Each case gets fresh directories and a watch of its own, so the events of one cannot satisfy
  // another. The chmod to 0755 that ends the loop body undoes the 0300 case, so that TempDir can
  // list the directory when it removes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    // Created before the watch starts, so its creation is not itself reported as a change.
    dir.file("a.pak");
    Reports reports;
    auto [watch, err] = DirectoryWatch::start({dir.path}, reports.callbacks());
    ASSERT_FALSE(err) << err.text();
    c.change(dir, elsewhere);
    EXPECT_TRUE(reports.waitForChange());
    ::chmod(dir.path.c_str(), 0755);
  }
}

TEST(DirectoryWatch, ADirectoryThatLeavesItsNameIsLost) {
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    TempDir parent;
    std::string dir = parent.path + "/search";
    fs::create_directory(dir);
    Reports reports;
    // The directory is passed twice to cover repeats, whose entries share one watch descriptor.
    auto [watch, err] = DirectoryWatch::start({dir, dir}, reports.callbacks());
    ASSERT_FALSE(err) << err.text();
    if (removed) {
      fs::remove(dir);
    } else {
      fs::rename(dir, parent.path + "/moved");
    }
    ASSERT_TRUE(reports.waitForLost());
    EXPECT_EQ(reports.lostDirectory(), dir);
  }
}

TEST(DirectoryWatch, AMissingDirectoryIsNamed) {
  Reports reports;
  auto [watch, err] = DirectoryWatch::start({"/nonexistent-dir"}, reports.callbacks());
  EXPECT_EQ(watch, nullptr);
  EXPECT_EQ(err.text(), "watch /nonexistent-dir: No such file or directory");
}

}  // namespace
}  // namespace vessard

/*
 * Turns inotify events into calls of two callbacks on a dedicated thread. start() opens the
 * inotify descriptor, adds the watches, creates an eventfd and hands all of them to an object
 * whose constructor launches run(). That loop polls both descriptors until the destructor writes
 * to the eventfd, joins the thread and only then closes them.
 */
#include "platform/base/directory_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vessard {

namespace {

// What a name in the directory opens may have changed.
constexpr std::uint32_t kNameEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
// The watched directory itself went away from its name.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

std::pair<std::unique_ptr<DirectoryWatch>, Error> DirectoryWatch::start(
    const std::vector<std::string>& dirs, Callbacks callbacks) {
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return {nullptr, systemError("inotify_init", "", errno)};
  std::vector<std::pair<int, std::string>> watches;
  for (const std::string& dir : dirs) {
    // Adding the same directory again yields the same watch descriptor, so several entries of
    // watches may hold one number.
    int wd = inotify_add_watch(in, dir.c_str(),
                               kNameEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(in);
      return {nullptr, systemError("watch", dir, err)};
    }
    watches.emplace_back(wd, dir);
  }
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    int err = errno;
    ::close(in);
    return {nullptr, systemError("eventfd", "", err)};
  }
  return {std::unique_ptr<DirectoryWatch>(
              new DirectoryWatch(in, stop, std::move(watches), std::move(callbacks))),
          Error()};
}

// The thread member is declared last, so the fields that run() reads are initialized before it
// starts.
DirectoryWatch::DirectoryWatch(int inotifyFd, int stopFd,
                               std::vector<std::pair<int, std::string>> watches,
                               Callbacks callbacks)
    : inotifyFd(inotifyFd),
      stopFd(stopFd),
      watches(std::move(watches)),
      callbacks(std::move(callbacks)),
      thread([this] { run(); }) {}

DirectoryWatch::~DirectoryWatch() {
  std::uint64_t one = 1;
  (void)!::write(stopFd, &one, sizeof one);
  thread.join();
  ::close(stopFd);
  ::close(inotifyFd);
}

void DirectoryWatch::run() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(inotifyFd, buf, sizeof buf);
    if (n <= 0) continue;  // EAGAIN, EINTR: poll again
    bool changed = false;
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // Events vary in size: len counts the name bytes, padding included, that follow the fixed
      // header.
      p += sizeof(inotify_event) + e->len;
      if (e->mask & (kNameEvents | IN_Q_OVERFLOW)) changed = true;
      if (!(e->mask & kSelfEvents)) continue;
      // Every directory behind that watch descriptor has left its name (repeats share one).
      changed = true;
      for (auto& [wd, dir] : watches) {
        if (wd != e->wd) continue;
        // A deletion sends IN_DELETE_SELF and then IN_IGNORED for the same descriptor. Marking the
        // entry -1 makes the second event match nothing, so lost() is called once per entry.
        wd = -1;
        if (callbacks.lost) callbacks.lost(dir);
      }
    }
    if (changed && callbacks.changed) callbacks.changed();
  }
}

}  // namespace vessard

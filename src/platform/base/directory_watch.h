// Watching directories for changes to the names in them (inotify), on a thread of its own.
//
// start() adds one watch per directory and starts a thread that waits for events. Each read
// of events that holds one that can change what a name in a watched directory opens calls
// changed() on that thread: a file created, deleted or renamed into or out of the directory,
// a change of a file's attributes (permissions, owner) or of the directory's own, and a queue
// overflow, after which events may have been lost. Writing to a file or truncating it keeps
// what its name opens and is not reported. When a watched directory is itself deleted,
// renamed or unmounted, its watch ends and lost(directory) is called once: changes under its
// old name are no longer seen.
//
// Not seen at all: changes to directories above the watched ones (a permission or a rename),
// to the targets of symbolic links, through a hard link in another directory, or made on
// another machine to a network file system. The destructor stops and joins the thread; the
// callbacks must not destroy the watch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace vessard {

class DirectoryWatch {
 public:
  struct Callbacks {
    std::function<void()> changed;
    std::function<void(const std::string& directory)> lost;
  };

  // Watches every directory of dirs (repeats allowed). The error is "watch DIR: REASON" for
  // the first directory that cannot be watched, or that of creating the inotify instance.
  static std::pair<std::unique_ptr<DirectoryWatch>, Error> start(
      const std::vector<std::string>& dirs, Callbacks callbacks);

  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

 private:
  DirectoryWatch(int inotifyFd, int stopFd, std::vector<std::pair<int, std::string>> watches,
                 Callbacks callbacks);
  void run();

  int inotifyFd;
  int stopFd;                                        // an eventfd that the destructor signals
  std::vector<std::pair<int, std::string>> watches;  // watch descriptor, directory
  Callbacks callbacks;
  std::thread thread;
};

}  // namespace vessard

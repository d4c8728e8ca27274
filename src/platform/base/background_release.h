// Freeing large shared data off the event loops.
//
// The catalogue's lists and member maps are shared by a published table and by every request
// that chose one of them. Whoever drops the last reference frees them, and for a big catalogue
// that takes long enough to stall every answer on that thread. shareReleasedInBackground hands
// the freeing to one background thread instead, whichever thread lets go last.
//
// Thread-safe. The background thread starts on first use and runs until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace vessard {

// Runs work on the background release thread, after whatever was queued before it.
void releaseInBackground(std::function<void()> work);

// Shares value read-only; its destructor runs on the background release thread.
template <class T>
std::shared_ptr<const T> shareReleasedInBackground(T&& value) {
  return std::shared_ptr<const T>(new T(std::forward<T>(value)), [](const T* p) {
    releaseInBackground([p] { delete p; });
  });
}

}  // namespace vessard

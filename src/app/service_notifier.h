// Telling the service manager (systemd, through sd_notify(3)) how start-up and rebuilds go.
//
// READY=1 goes out once every part of start-up that the notifier was told to wait for has
// reported in: each listener once it accepts connections, and the hang-up loop once its
// handler is in place, so a reload can never reach a process that the signal would still end.
// From then on every rebuild is framed by RELOADING=1 and READY=1. Every build ends with
// "STATUS=serving N members from M archives in K search paths". A rebuild that starts before
// READY=1 sends its STATUS line only.
//
// Without NOTIFY_SOCKET in the environment sd_notify does nothing, and so nothing here has any
// effect. partReady may be called from any thread; the rebuild calls come from the one thread
// that runs the builds.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "catalog/search_path_table.h"

namespace vessard {

// "serving N members from M archives in K search paths".
std::string catalogStatus(const CatalogCounts& counts);

class ServiceNotifier {
 public:
  // Hands one notification, lines joined by '\n', to the service manager.
  using Send = std::function<void(const std::string&)>;

  // parts: how many calls of partReady make the process ready.
  explicit ServiceNotifier(int parts, Send send = sendToServiceManager);

  void partReady();

  void rebuildStarting();
  // After every build, the first included.
  void built(const CatalogCounts& counts);

  // sd_notify, keeping NOTIFY_SOCKET for the messages that follow.
  static void sendToServiceManager(const std::string& message);

 private:
  Send send;
  std::atomic<int> remaining;
  // Whether the running rebuild announced itself with RELOADING=1; only the build thread
  // reads or writes it.
  bool reloading = false;
};

}  // namespace vessard

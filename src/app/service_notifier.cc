/*
 * Counts the start-up parts down in an atomic and turns each build into messages for send; a flag
 * set as a rebuild starts tells built whether a READY=1 is owed.
 */
#include "app/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <ctime>

namespace vessard {

std::string catalogStatus(const CatalogCounts& counts) {
  return "serving " + std::to_string(counts.members) + " members from " +
         std::to_string(counts.archives) + " archives in " + std::to_string(counts.searchPaths) +
         " search paths";
}

ServiceNotifier::ServiceNotifier(int parts, Send send) : send(std::move(send)), remaining(parts) {}

void ServiceNotifier::partReady() {
  // fetch_sub returns the value before the decrement: with 3 parts the calls see 3, 2 and 1, and
  // just one caller can see 1, whatever the threads.
  if (remaining.fetch_sub(1) == 1) send("READY=1");
}

void ServiceNotifier::rebuildStarting() {
  // Settled once per rebuild, so a last part reporting midway cannot make built send a second
  // READY=1.
  reloading = remaining.load() <= 0;
  if (!reloading) return;
  // Newer service managers want the moment of the reload with it, to match it to their own.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long usec = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::built(const CatalogCounts& counts) {
  std::string status = "STATUS=" + catalogStatus(counts);
  if (reloading) {
    reloading = false;
    send("READY=1\n" + status);
  } else {
    send(status);
  }
}

void ServiceNotifier::sendToServiceManager(const std::string& message) {
  sd_notify(0, message.c_str());
}

}  // namespace vessard

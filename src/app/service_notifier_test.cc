/*
 * Checks the text and order of the notifications by giving the notifier a send function that keeps
 * them in memory, so no service manager is needed.
 */
#include "app/service_notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessard {
namespace {

// The notifications sent, each cut after its first line when it is RELOADING=1 (the rest is
// a clock reading).
class Recorder {
 public:
  // The returned function holds a pointer to this recorder, which must therefore outlive the
  // notifier; each test declares it first.
  ServiceNotifier::Send sink() {
    return [this](const std::string& m) {
      sent.push_back(m.starts_with("RELOADING=1\n") ? "RELOADING=1" : m);
    };
  }
  std::vector<std::string> sent;
};

const CatalogCounts counts{7, 2, 3};
const std::string status = "STATUS=serving 7 members from 2 archives in 3 search paths";

TEST(ServiceNotifier, ReadyOnlyWhenEveryPartReportedAndRebuildsFramed) {
  Recorder r;
  ServiceNotifier n(3, r.sink());
  n.built(counts);
  n.partReady();
  n.partReady();
  EXPECT_EQ(r.sent, (std::vector<std::string>{status})) << "two of three parts: not ready yet";
  n.partReady();
  n.rebuildStarting();
  n.built(counts);
  EXPECT_EQ(r.sent,
            (std::vector<std::string>{status, "READY=1", "RELOADING=1", "READY=1\n" + status}));
}

TEST(ServiceNotifier, ARebuildBeforeReadyAnnouncesNothingButItsStatus) {
  Recorder r;
  ServiceNotifier n(2, r.sink());
  n.partReady();
  n.rebuildStarting();
  n.partReady();  // the last listener comes up while the rebuild runs
  n.built(counts);
  // READY=1 comes from the second partReady; the build's end adds the status alone, because the
  // rebuild began with one part still outstanding.
  EXPECT_EQ(r.sent, (std::vector<std::string>{"READY=1", status}));
}

TEST(ServiceNotifier, ReloadingCarriesTheMonotonicClock) {
  std::vector<std::string> sent;
  ServiceNotifier n(1, [&](const std::string& m) { sent.push_back(m); });
  n.partReady();
  n.rebuildStarting();
  // Stops the test here on a wrong count, since the lines below index sent[1].
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].starts_with("RELOADING=1\nMONOTONIC_USEC=")) << sent[1];
  // "RELOADING=1\n" fills positions 0 to 11, so searching from 12 passes its '=' and finds the one
  // before the clock value.
  EXPECT_GT(std::stoll(sent[1].substr(sent[1].find('=', 12) + 1)), 0);
}

}  // namespace
}  // namespace vessard

/*
 * Checks the reachability reference at three levels: the pure flag-to-status functions and their
 * log text, a Reachability over a fake source (notifications only between startNotifier and
 * stopNotifier, one log line per readable status read), and sources built over a fake or absent
 * network-information backend. A change posts kNetworkReachabilityChangedNotification with the
 * Reachability itself as object. A null source reads as not reachable, while a source with no
 * backend reads as reachable. The real backend is exercised once, outside ThreadSanitizer.
 */
#include "ui/util/reachability.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/util/log.h"
#include "biz/core/testing/test_util.h"
#include "ui/callback/notification_center.h"
#include "ui/testing/fakes.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/network_information_module.h"

namespace {

// Each row gives the flags, the status an internet reference and a local Wi-Fi reference derive
// from them, and the log text; the text is R or "-", a space, then t c C i D l d in that order.
TEST(ReachabilityTest, StatusForFlags) {
  constexpr uint32_t R = kReachabilityFlagReachable, c = kReachabilityFlagConnectionRequired,
                     C = kReachabilityFlagConnectionOnTraffic,
                     i = kReachabilityFlagInterventionRequired,
                     D = kReachabilityFlagConnectionOnDemand, d = kReachabilityFlagIsDirect,
                     l = kReachabilityFlagIsLocalAddress, t = kReachabilityFlagTransientConnection;
  struct Case {
    uint32_t flags;
    NetworkStatus network;
    NetworkStatus local_wifi;
    const char* text;
  };
  // R|c is not reachable, but adding D or C makes it reachable again, and adding i on top of D
  // makes it unreachable; the local Wi-Fi status is reachable only with both R and d, so d|l
  // without R stays not reachable.
  const Case cases[] = {
      {0, NotReachable, NotReachable, "- -------"},
      {R, ReachableViaWiFi, NotReachable, "R -------"},
      {R | c, NotReachable, NotReachable, "R -c-----"},
      {R | c | D, ReachableViaWiFi, NotReachable, "R -c--D--"},
      {R | c | C, ReachableViaWiFi, NotReachable, "R -cC----"},
      {R | c | D | i, NotReachable, NotReachable, "R -c-iD--"},
      {R | d, ReachableViaWiFi, ReachableViaWiFi, "R ------d"},
      {d | l, NotReachable, NotReachable, "- -----ld"},
      {R | t | c | C | i | D | l | d, NotReachable, ReachableViaWiFi, "R tcCiDld"},
  };
  for (const Case& k : cases) {
    // Labels any failure with the row's flag text, so the failing combination shows in the output.
    SCOPED_TRACE(k.text);
    EXPECT_EQ(Reachability::networkStatusForFlags(k.flags), k.network);
    EXPECT_EQ(Reachability::localWiFiStatusForFlags(k.flags), k.local_wifi);
  }
  EXPECT_EQ(Reachability::flagsStatusText(R | c | D, "networkStatusForFlags"),
            "Reachability Flag Status: R -c--D-- networkStatusForFlags\n");
  EXPECT_EQ(Reachability::flagsStatusText(R | t | c | C | i | D | l | d, "localWiFiStatusForFlags"),
            "Reachability Flag Status: R tcCiDld localWiFiStatusForFlags\n");
}


TEST(ReachabilityTest, ChangesArePostedWithTheirObjectAndLogged) {
  // The raw pointer stays usable after the move because the Reachability owns the fake for the
  // whole test.
  auto owned = std::make_unique<zem_test::FakeReachabilitySource>();
  zem_test::FakeReachabilitySource* source = owned.get();
  Reachability reachability(std::move(owned), false);
  std::vector<const QObject*> objects;
  QObject context;
  // A null object observes the notification from any sender; every post records its object so the
  // test can check it is the Reachability.
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::kNetworkReachabilityChangedNotification, nullptr,
      [&](const Notification& n) { objects.push_back(n.object); }, &context);

  // Before startNotifier a change from the source must not reach the notification center.
  source->Change(kReachabilityFlagReachable);  // not started: nothing posted
  EXPECT_TRUE(objects.empty());
  ASSERT_TRUE(reachability.startNotifier());
  source->Change(0);
  source->Change(kReachabilityFlagReachable);
  // Two changes after start give two posts, each carrying the Reachability as object.
  EXPECT_EQ(objects, (std::vector<const QObject*>{&reachability, &reachability}));
  reachability.stopNotifier();
  // After stopNotifier a further change adds nothing.
  source->Change(0);
  EXPECT_EQ(objects.size(), 2u);

  zem_test::TempDir dir;
  const std::string path = dir.File("log");
  // The log goes to a fresh file at normal level so the flag status line written by
  // currentReachabilityStatus can be read back.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  qbase::SetLogFd(fd);
  qbase::SetLogLevel(qbase::kLogNormal);
  source->flags = kReachabilityFlagReachable | kReachabilityFlagConnectionRequired |
                  kReachabilityFlagConnectionOnDemand;
  // R|c|D reads as reachable (on demand), yet connectionRequired still reports the c flag.
  EXPECT_EQ(reachability.currentReachabilityStatus(), ReachableViaWiFi);
  EXPECT_TRUE(reachability.connectionRequired());
  // With getFlags failing, both the status and connectionRequired fall to their negative answers.
  source->readable = false;
  EXPECT_EQ(reachability.currentReachabilityStatus(), NotReachable);
  EXPECT_FALSE(reachability.connectionRequired());
  // Logging is switched off before the descriptor is closed and the file is read.
  qbase::SetLogLevel(0);
  qbase::SetLogDirectory("");
  ::close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const std::string line = "Reachability Flag Status: R -c--D-- networkStatusForFlags\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // find equal to rfind means the line occurs exactly once, so neither connectionRequired nor the
  // unreadable read writes it.
  EXPECT_EQ(log.find(line), log.rfind(line));  // once: the unreadable read logs nothing
}

// A backend hook that yields null stands for a platform with no loadable backend; such a source
// answers reachable but has nothing to watch.
TEST(ReachabilityTest, WithoutABackendTheNetworkCountsAsReachable) {
  // The tests never load the real backend: it starts a D-Bus thread inside
  // Qt, which ThreadSanitizer cannot follow.
  Reachability internet(MakeNetworkInformationSource(false, [] {
                          return static_cast<NetworkInformation*>(nullptr);
                        }),
                        false);
  EXPECT_EQ(internet.currentReachabilityStatus(), ReachableViaWiFi);
  EXPECT_FALSE(internet.connectionRequired());
  EXPECT_FALSE(internet.startNotifier());  // nothing to watch
  Reachability local(MakeNetworkInformationSource(true, [] {
                       return static_cast<NetworkInformation*>(nullptr);
                     }),
                     true);
  EXPECT_EQ(local.currentReachabilityStatus(), ReachableViaWiFi);

  // The factories record which kind of reference they are; an empty host name and a null address
  // give no Reachability.
  EXPECT_TRUE(Reachability::reachabilityForLocalWiFi()->localWiFiRef());
  EXPECT_FALSE(Reachability::reachabilityForInternetConnection()->localWiFiRef());
  EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);
  EXPECT_EQ(Reachability::reachabilityWithAddress(nullptr), nullptr);
  // A null source, unlike a source without a backend, reads as not reachable and cannot start.
  Reachability broken(nullptr, false);
  EXPECT_FALSE(broken.startNotifier());
  EXPECT_EQ(broken.currentReachabilityStatus(), NotReachable);
}

// The platform's reachability as each reference sees it, and its changes
// passed on while the notifier runs.
TEST(ReachabilityTest, NetworkInformationToStatus) {
  // A network-information backend under test control: watch() hooks the emitter's
  // objectNameChanged, and Change() sets the value then renames the emitter, so the change
  // callback runs at once on this thread.
  class FakeInformation : public NetworkInformation {
   public:
    Reachability reachability() const override { return value; }
    QMetaObject::Connection watch(std::function<void()> changed) override {
      return QObject::connect(&emitter, &QObject::objectNameChanged, &emitter,
                              [changed = std::move(changed)] { changed(); });
    }
    void Change(Reachability to) {
      value = to;
      emitter.setObjectName(emitter.objectName() + QLatin1Char('x'));
    }
    Reachability value = Reachability::kUnknown;
    QObject emitter;
  };
  // The backend parameter is a plain function pointer, so the lambdas below cannot capture; they
  // reach the fake through this static instead.
  static FakeInformation* fake = nullptr;
  FakeInformation information;
  fake = &information;
  using R = NetworkInformation::Reachability;
  struct Case {
    R reachability;
    NetworkStatus internet;
    NetworkStatus local;
  };
  // Unknown counts as reachable for both references; local and site connectivity count only for
  // the local Wi-Fi reference.
  const Case cases[] = {
      {R::kUnknown, ReachableViaWiFi, ReachableViaWiFi},
      {R::kDisconnected, NotReachable, NotReachable},
      {R::kLocal, NotReachable, ReachableViaWiFi},
      {R::kSite, NotReachable, ReachableViaWiFi},
      {R::kOnline, ReachableViaWiFi, ReachableViaWiFi},
  };
  Reachability internet(MakeNetworkInformationSource(false, [] {
                          return static_cast<NetworkInformation*>(fake);
                        }),
                        false);
  Reachability local(MakeNetworkInformationSource(true, [] {
                       return static_cast<NetworkInformation*>(fake);
                     }),
                     true);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reachability));
    information.value = c.reachability;
    EXPECT_EQ(internet.currentReachabilityStatus(), c.internet);
    EXPECT_EQ(local.currentReachabilityStatus(), c.local);
  }

  int posted = 0;
  QObject context;
  // This observer listens only to posts whose object is the internet reference.
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::kNetworkReachabilityChangedNotification, &internet,
      [&](const Notification&) { ++posted; }, &context);
  ASSERT_TRUE(internet.startNotifier());
  // The post arrives synchronously, so the count is already 1 here.
  information.Change(R::kDisconnected);
  EXPECT_EQ(posted, 1);
  internet.stopNotifier();
  information.Change(R::kOnline);
  EXPECT_EQ(posted, 1);
  // Cleared so the static does not outlive the local fake it points to.
  fake = nullptr;
}

// Either a backend loads and reports online, or none loads and the reference counts as reachable;
// both give ReachableViaWiFi.
TEST(ReachabilityTest, RealBackendAnswersReachable) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the backend's D-Bus thread lives inside Qt, out of ThreadSanitizer's sight";
#endif
  // Here the glib backend loads and reports online, or none loads and the
  // network counts as reachable; a test machine without a network is not
  // one this suite runs on.
  auto internet = Reachability::reachabilityForInternetConnection();
  ASSERT_NE(internet, nullptr);
  EXPECT_EQ(internet->currentReachabilityStatus(), ReachableViaWiFi);
}

}  // namespace

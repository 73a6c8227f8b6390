/*
 * Tests NotificationCenter's delivery order across a name's list and the every-name list, its
 * filter on the posting object, and how it tells posts with and without userInfo apart. Further
 * tests cover what happens when handlers remove, add or post during a delivery, and removal tied
 * to a context object. Each test builds its own center, so no observers carry over between tests.
 * Handlers append tags to a vector that is then compared with the expected sequence.
 */
#include "ui/callback/notification_center.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace {

// Two distinct names; only their inequality matters to the tests.
const QString kName = QStringLiteral("vela_notification_ulist_update");
const QString kOther = QStringLiteral("vela_notification_ulist_add");

// First post (null object): a hears it with the ulist_id; b is skipped because it wants &sender;
// any hears it. Second post (&sender): a gets "a:" because a missing key gives an empty value;
// then b; then any. Third post (kOther): only any.
TEST(NotificationCenterTest, DeliversInRegistrationOrderByNameAndObject) {
  NotificationCenter center;
  QObject sender;
  std::vector<std::string> heard;
  center.addObserver(kName, nullptr, [&](const Notification& n) {
    heard.push_back("a:" + n.user_info.value("ulist_id").toString().toStdString());
  });
  center.addObserver(kName, &sender, [&](const Notification&) { heard.push_back("b"); });
  center.addObserver(QString(), nullptr, [&](const Notification& n) {
    heard.push_back("any:" + n.name.toStdString());
  });

  center.postNotification(kName, nullptr, {{"ulist_id", "bob@demo.zem"}});
  center.postNotification(kName, &sender);
  center.postNotification(kOther);
  EXPECT_EQ((std::vector<std::string>{"a:bob@demo.zem", "any:" + kName.toStdString(), "a:", "b",
                                      "any:" + kName.toStdString(), "any:" + kOther.toStdString()}),
            heard);
}

// Observers kept per name still hear in the order they registered, mixed
// with those of every name; a name whose last observer went and came back
// starts over cleanly; an empty name reaches only observers of every name.
TEST(NotificationCenterTest, OrderSpansNamesAndEveryNameObservers) {
  // The tokens run a1=1, any1=2, o1=3, a2=4, any2=5. kName merges [1,4] with [2,5]; kOther merges
  // [3] with [2,5]; the empty name has no list of its own, so only [2,5] hears it.
  NotificationCenter center;
  std::vector<std::string> heard;
  auto add = [&](const QString& name, std::string tag) {
    return center.addObserver(name, nullptr, [&heard, tag](const Notification&) {
      heard.push_back(tag);
    });
  };
  const ObserverToken a1 = add(kName, "a1");
  add(QString(), "any1");
  const ObserverToken o1 = add(kOther, "o1");
  add(kName, "a2");
  add(QString(), "any2");
  center.postNotification(kName);
  center.postNotification(kOther);
  center.postNotification(QString());
  EXPECT_EQ((std::vector<std::string>{"a1", "any1", "a2", "any2", "any1", "o1", "any2", "any1",
                                      "any2"}),
            heard);

  heard.clear();
  // kName's list keeps a2, so the list itself remains.
  center.removeObserver(a1);
  center.removeObserver(a1);  // twice: no effect
  center.postNotification(kName);
  EXPECT_EQ((std::vector<std::string>{"any1", "a2", "any2"}), heard);

  heard.clear();
  // This empties kOther's list, which is dropped; o2 then gets token 6, so it follows any1 (2) and
  // any2 (5).
  center.removeObserver(o1);
  add(kOther, "o2");
  center.postNotification(kOther);
  EXPECT_EQ((std::vector<std::string>{"any1", "any2", "o2"}), heard);
  // Left registered: a2, any1, any2 and o2.
  EXPECT_EQ(4u, center.observerCount());
}

// The second post's empty map still sets has_user_info.
TEST(NotificationCenterTest, PostWithoutUserInfoIsToldApart) {
  NotificationCenter center;
  std::vector<bool> has;
  center.addObserver(kName, nullptr, [&](const Notification& n) { has.push_back(n.has_user_info); });
  center.postNotification(kName);
  center.postNotification(kName, nullptr, QVariantMap());
  EXPECT_EQ((std::vector<bool>{false, true}), has);
}

// What observers do while a notification is being delivered.
TEST(NotificationCenterTest, DeliveryIsReentrancySafe) {
  // Each case runs |act| once, inside observer 1's first call, then posts twice and compares what
  // the three observers heard each time.
  struct Case {
    const char* what;
    // Runs inside the first observer's handler; |second| is the token of
    // the observer registered after it.
    std::function<void(NotificationCenter&, ObserverToken self, ObserverToken second,
                       std::vector<std::string>& heard, std::unique_ptr<QObject>& context)>
        act;
    std::vector<std::string> first_post;
    std::vector<std::string> second_post;
  };
  // The expected lists follow from the post's snapshot: a removed observer is skipped, an added
  // one waits for the next post, and a nested post of another name is delivered at once, between 1
  // and 2.
  const Case cases[] = {
      {"removes itself",
       [](NotificationCenter& c, ObserverToken self, ObserverToken, auto&, auto&) {
         c.removeObserver(self);
       },
       {"1", "2", "3"},
       {"2", "3"}},
      {"removes the next observer",
       [](NotificationCenter& c, ObserverToken, ObserverToken second, auto&, auto&) {
         c.removeObserver(second);
       },
       {"1", "3"},
       {"1", "3"}},
      {"destroys the next observer's context",
       [](NotificationCenter&, ObserverToken, ObserverToken, auto&, auto& context) {
         context.reset();
       },
       {"1", "3"},
       {"1", "3"}},
      {"adds an observer",
       [](NotificationCenter& c, ObserverToken, ObserverToken, auto& heard, auto&) {
         c.addObserver(kName, nullptr, [&heard](const Notification&) { heard.push_back("new"); });
       },
       {"1", "2", "3"},
       {"1", "2", "3", "new"}},
      {"posts another name",
       [](NotificationCenter& c, ObserverToken, ObserverToken, auto& heard, auto&) {
         c.addObserver(kOther, nullptr, [&heard](const Notification&) { heard.push_back("other"); });
         c.postNotification(kOther);
       },
       {"1", "other", "2", "3"},
       {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotificationCenter center;
    std::vector<std::string> heard;
    auto context = std::make_unique<QObject>();
    // self and second are captured by reference and are set before any post, so the handler sees
    // both tokens; acted keeps the action from running again on the second post.
    ObserverToken self = 0;
    ObserverToken second = 0;
    bool acted = false;
    self = center.addObserver(kName, nullptr, [&](const Notification&) {
      heard.push_back("1");
      if (!acted) {
        acted = true;
        c.act(center, self, second, heard, context);
      }
    });
    // Only observer 2 has the context, so resetting it in the third case removes just that
    // observer.
    second = center.addObserver(
        kName, nullptr, [&](const Notification&) { heard.push_back("2"); }, context.get());
    center.addObserver(kName, nullptr, [&](const Notification&) { heard.push_back("3"); });

    center.postNotification(kName);
    EXPECT_EQ(c.first_post, heard);
    heard.clear();
    center.postNotification(kName);
    EXPECT_EQ(c.second_post, heard);
  }
}

// The outer post's targets are [1, 2]; 1 hears n=0 and posts n=1, which delivers 1:1 and then 2:1
// in place, and only then does the outer delivery reach 2 with 2:0.
TEST(NotificationCenterTest, NestedPostOfTheSameNameDeliversInPlace) {
  NotificationCenter center;
  std::vector<std::string> heard;
  center.addObserver(kName, nullptr, [&](const Notification& n) {
    heard.push_back("1:" + n.user_info.value("n").toString().toStdString());
    if (n.user_info.value("n").toInt() == 0) center.postNotification(kName, nullptr, {{"n", 1}});
  });
  center.addObserver(kName, nullptr, [&](const Notification& n) {
    heard.push_back("2:" + n.user_info.value("n").toString().toStdString());
  });
  center.postNotification(kName, nullptr, {{"n", 0}});
  EXPECT_EQ((std::vector<std::string>{"1:0", "1:1", "2:1", "2:0"}), heard);
}

// Leaving the scope destroys window, whose destroyed() signal removes both of its observers, so
// the count falls to 0.
TEST(NotificationCenterTest, ContextRemovesItsObservers) {
  NotificationCenter center;
  int calls = 0;
  {
    QObject window;
    center.addObserver(kName, nullptr, [&](const Notification&) { ++calls; }, &window);
    center.addObserver(kOther, nullptr, [&](const Notification&) { ++calls; }, &window);
    EXPECT_EQ(2u, center.observerCount());
  }
  EXPECT_EQ(0u, center.observerCount());
  center.postNotification(kName);
  EXPECT_EQ(0, calls);

  QObject view;
  center.addObserver(kName, nullptr, [&](const Notification&) { ++calls; }, &view);
  // removeObservers drops the view's observer while the view still lives.
  center.removeObservers(&view);
  center.postNotification(kName);
  EXPECT_EQ(0, calls);
}

}  // namespace

// The team search sheet on the team and team-search fakes: answers to a
// search and a join as the team bridge posts them, page by page (texts,
// heights, buttons), what it asks of the service, and the keyboard.
#include "ui/team/team_search_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/team/team_member_test_seed.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/team_window_fakes.h"

namespace {

using namespace zem_test;
using namespace zem_notify;

// Posts |result| for |team| under |name| with both keys the sheet requires, just as the team
// bridge does.
void Answer(const char* name, const char* team, int result) {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(name), nullptr,
      {{QLatin1String(team_command_team_id), QString::fromLatin1(team)},
       {QLatin1String(team_search_result_key), result}});
}

class TeamSearchTest : public TeamSeedOnFakesTest {
 protected:
  // T9 is valid for search, and Bob owns it; the seed adds the own user to other teams, such as
  // T1, but not to T9.
  TeamSearchTest() {
    // T9: a team the own user is not in; its owner is bob.
    FakeTeamAccess::Team& t9 = team_.teams["T9"];
    t9.name = "Night Shift";
    t9.owner = kSeedBob;
    t9.members[kSeedBob].role = 0;
    t9.members[kSeedBob].display_name = "Bob";
    search_.valid = {"T9"};
  }

  // A sheet at its team page for T9 with |verification|.
  std::unique_ptr<TeamSearchWindowController> AtTeamPage(uint32_t verification) {
    // The verification must be set before the search answer arrives, because searchResult reads it
    // at that moment.
    search_.verify["T9"] = verification;
    // The sheet is never shown, so every height below is set at once, with no animation to wait
    // for.
    auto sheet = std::make_unique<TeamSearchWindowController>();
    QTest::keyClicks(sheet->teamIDInputTextField(), QStringLiteral("T9"));
    sheet->teamSearchButton()->click();
    Answer(vela_notification_team_search, "T9", 200);
    return sheet;
  }

  FakeTeamSearchCore search_;
};

TEST_F(TeamSearchTest, SearchAnswersLeadToTheTeamPageOrAnError) {
  // Each case builds a new sheet and resets the validity and the recorded calls, so no case
  // depends on an earlier one.
  const struct {
    int result;
    bool valid;
    int page;
    const char* error;
  } cases[] = {
      {200, true, 2, nullptr},
      {200, false, 1, "TEAM_SEARCH_ERROR_NOT_EXIST"},  // read as 802
      {404, true, 1, "TEAM_SEARCH_ERROR_NOT_EXIST"},
      {802, true, 1, "TEAM_SEARCH_ERROR_NOT_EXIST"},
      {408, true, 1, "TEAM_SEARCH_ERROR_TIMEOUT"},
      {500, true, 1, "TEAM_SEARCH_ERROR_UNKNOWN"},
      {0, true, 1, "TEAM_SEARCH_ERROR_UNKNOWN"},
  };
  // For the 200-invalid case, TeamSearchOutcome turns the code into 802, which gives NOT_EXIST.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    search_.valid.clear();
    if (c.valid) search_.valid.insert("T9");
    search_.calls.clear();
    TeamSearchWindowController sheet;
    QTest::keyClicks(sheet.teamIDInputTextField(), QStringLiteral("T9"));
    sheet.teamSearchButton()->click();
    EXPECT_EQ(search_.calls, (std::vector<std::string>{"searchTeam T9"}));
    // Search is disabled between the request and the answer.
    EXPECT_FALSE(sheet.teamSearchButton()->isEnabled());  // waiting for the answer
    Answer(vela_notification_team_search, "T9", c.result);
    EXPECT_EQ(sheet.currentPage(), c.page);
    if (c.error) {
      EXPECT_FALSE(sheet.teamSearchErrorLabel()->isHidden());
      EXPECT_EQ(sheet.teamSearchErrorLabel()->text(), LocalizedString(c.error));
      // A time-out, or any failure, leaves Search to press again.
      EXPECT_TRUE(sheet.teamSearchButton()->isEnabled());
    } else {
      EXPECT_EQ(sheet.joinTeamID(), QStringLiteral("T9"));
    }
  }
}

// Return in an empty field sends nothing, because the default Search button is disabled.
TEST_F(TeamSearchTest, AnEmptyIdOrAnOwnTeamNeverReachesTheService) {
  TeamSearchWindowController sheet;
  QLineEdit* field = sheet.teamIDInputTextField();
  QPushButton* search = sheet.teamSearchButton();
  EXPECT_FALSE(search->isEnabled());
  QTest::keyClicks(field, QStringLiteral("T1"));
  EXPECT_TRUE(search->isEnabled());
  field->clear();
  EXPECT_FALSE(search->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);  // Return presses only an enabled Search
  EXPECT_TRUE(search_.calls.empty());
  // T1 is the own user's team: refused at once.
  QTest::keyClicks(field, QStringLiteral("T1"));
  search->click();
  // The own-team check runs before the service, so no searchTeam call is recorded.
  EXPECT_TRUE(search_.calls.empty());
  EXPECT_EQ(sheet.teamSearchErrorLabel()->text(),
            LocalizedString("TEAM_SEARCH_ERROR_ALREADY_IN_TEAM"));
  EXPECT_FALSE(sheet.teamSearchErrorLabel()->isHidden());
  // An answer missing a key is no answer.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(vela_notification_team_search), nullptr,
      {{QLatin1String(team_search_result_key), 200}});
  // The notification lacks the team id key, so the observer drops it and the sheet stays on page
  // 1.
  EXPECT_EQ(sheet.currentPage(), 1);
}

// Expected heights follow TeamDataPageRect: 270-100=170 for 0 and 270-80=190 for any other value
// but 1. Value 5 shows the auto-reject tip but leaves Join enabled.
TEST_F(TeamSearchTest, TeamPageByVerification) {
  const struct {
    uint32_t verification;
    int height;  // the laid-out page is 270
    bool tip_shown;
    const char* tip;
    bool message_shown;
    bool join_enabled;
  } cases[] = {
      {0, 170, false, "", false, true},
      {1, 270, true, "TEAM_JOIN_VERIFY_NEED", true, true},
      {2, 190, true, "TEAM_JOIN_VERIFY_AUTO_REJECT", false, false},
      {5, 190, true, "TEAM_JOIN_VERIFY_AUTO_REJECT", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verification);
    auto sheet = AtTeamPage(c.verification);
    ASSERT_EQ(sheet->currentPage(), 2);
    EXPECT_EQ(sheet->targetHeight(), c.height);
    EXPECT_EQ(sheet->height(), c.height);
    EXPECT_EQ(sheet->teamNameTextField()->text(), QStringLiteral("Night Shift (T9)"));
    EXPECT_EQ(sheet->teamOwnerTextField()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(!sheet->teamVerifyTipTextField()->isHidden(), c.tip_shown);
    if (c.tip_shown) {
      EXPECT_EQ(sheet->teamVerifyTipTextField()->text(), LocalizedString(c.tip));
    }
    EXPECT_EQ(!sheet->teamAuthContentTextField()->isHidden(), c.message_shown);
    EXPECT_EQ(sheet->teamJoinButton()->isEnabled(), c.join_enabled);
    EXPECT_TRUE(sheet->teamJoinButton()->isDefault());
    EXPECT_TRUE(sheet->teamJoinErrorLabel()->isHidden());
    // The buttons stay inside the page.
    EXPECT_LE(sheet->teamJoinButton()->geometry().bottom(), c.height);
    EXPECT_GT(sheet->teamJoinButton()->y(), sheet->teamOwnerTextField()->geometry().bottom());
  }
  // Pages 1 and 3 share the search page's height.
  TeamSearchWindowController sheet;
  EXPECT_EQ(sheet.height(), 150);
}

// Pages 3 and 2 differ only by whether TeamJoinOutcome sets showResult; for result 200, the
// verification picks the text.
TEST_F(TeamSearchTest, JoinAnswersByVerification) {
  const struct {
    int result;
    uint32_t verification;
    int page;
    QString text;
  } cases[] = {
      {200, 0, 3, QStringLiteral("You are now a member of Night Shift.")},
      {200, 1, 3, LocalizedString("TEAM_JOIN_FIRE_REQUEST")},
      {200, 2, 3, LocalizedString("TEAM_JOIN_NO_ECCESS")},
      {803, 1, 3, LocalizedString("TEAM_JOIN_NO_ECCESS")},
      {806, 1, 3, LocalizedString("TEAM_JOIN_MEMBER_LIMIT")},
      {404, 1, 3, LocalizedString("TEAM_JOIN_UNKOWN_ERROR")},
      {1100, 1, 2, LocalizedString("TEAM_JOIN_FILTER_ERROR")},
      {1101, 1, 2, LocalizedString("TEAM_JOIN_FILTER_ERROR")},
      {408, 1, 2, LocalizedString("TEAM_JOIN_TIMEOUT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    auto sheet = AtTeamPage(c.verification);
    search_.calls.clear();
    if (c.verification == 1) {
      QTest::keyClicks(sheet->teamAuthContentTextField(), QStringLiteral("let me in"));
    }
    // Join goes out with the typed message (or none) once, then waits.
    sheet->teamJoinButton()->setEnabled(true);
    sheet->teamJoinButton()->click();
    // Only a verification-1 team shows the message field, so the other cases send an empty
    // message.
    EXPECT_EQ(search_.calls,
              (std::vector<std::string>{c.verification == 1 ? "joinTeam T9 [let me in]"
                                                            : "joinTeam T9 []"}));
    EXPECT_FALSE(sheet->teamJoinButton()->isEnabled());
    Answer(vela_notification_team_join, "T9", c.result);
    EXPECT_EQ(sheet->currentPage(), c.page);
    if (c.page == 3) {
      EXPECT_EQ(sheet->teamFinalTipTextField()->text(), c.text);
      EXPECT_TRUE(sheet->teamDoneButton()->isDefault());
      EXPECT_EQ(sheet->height(), 150);
    } else {
      EXPECT_EQ(sheet->teamJoinErrorLabel()->text(), c.text);
      EXPECT_FALSE(sheet->teamJoinErrorLabel()->isHidden());
      // After a refusal, Join stays disabled from the click; the answer does not re-enable it.
      EXPECT_FALSE(sheet->teamJoinButton()->isEnabled());
    }
  }
}

// The team's and its owner's names are shown as their characters, in the
// labels, the tool tip and the result: markup restyles nothing and loads
// nothing; characters that reorder or hide text show.
TEST_F(TeamSearchTest, TeamTextsArePlainAndTheMessageIsLimited) {
  // The hostile texts point at the bait file, so any markup that loads a resource would touch it;
  // that is checked once all cases have run.
  BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : HostileTexts(bait.path())) cases.append({text, text});
  // Checks that formatting is a single pass: a "%@" inside the name is not filled again, and the
  // markup shows as typed.
  cases.append({QStringLiteral("%@ <b>x</b>"), QStringLiteral("%@ <b>x</b>")});
  // The case expects the right-to-left override to show as the replacement character rather than
  // reorder the name.
  cases.append({QStringLiteral("Night\u202EShift"), QStringLiteral("Night\uFFFDShift")});
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    team_.teams["T9"].name = sent.toStdString();
    team_.teams["T9"].members[kSeedBob].display_name = sent.toStdString();
    auto sheet = AtTeamPage(0);
    // The sheet is shown and grabbed so that the labels' shown text is taken from painted widgets.
    sheet->show();
    sheet->grab();
    EXPECT_EQ(ShownText(sheet->teamNameTextField()), shown + QStringLiteral(" (T9)"));
    EXPECT_EQ(ShownAutoText(sheet->teamNameTextField()->toolTip()), shown + QStringLiteral(" (T9)"));
    PaintAsToolTip(sheet->teamNameTextField()->toolTip());
    EXPECT_EQ(ShownText(sheet->teamOwnerTextField()), shown);
    sheet->teamJoinButton()->click();
    Answer(vela_notification_team_join, "T9", 200);
    ASSERT_EQ(sheet->currentPage(), 3);
    sheet->grab();
    EXPECT_EQ(ShownText(sheet->teamFinalTipTextField()),
              FormatText(LocalizedString("TEAM_JOIN_TEAM_SUCCESS"), {shown}));
  }
  EXPECT_FALSE(bait.touched());

  auto sheet = AtTeamPage(1);
  // 50 characters are typed, but the validator keeps only the first 40.
  QTest::keyClicks(sheet->teamAuthContentTextField(), QString(50, QLatin1Char('a')));
  EXPECT_EQ(sheet->teamAuthContentTextField()->text().size(), 40);
}

TEST_F(TeamSearchTest, KeyboardFromSearchToDone) {
  QWidget parent;
  parent.resize(600, 400);
  parent.show();
  // QPointer turns null when the sheet deletes itself after Escape, which is what the last wait
  // checks.
  QPointer<TeamSearchWindowController> sheet = TeamSearchWindowController::beginSheet(&parent);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
  EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
  // The top edge is recorded so the checks below can show that each height change keeps it in
  // place.
  const int top = sheet->y();
  EXPECT_EQ(QApplication::focusWidget(), sheet->teamIDInputTextField());
  // Every control that takes the keyboard is named.
  for (QWidget* w : sheet->findChildren<QWidget*>()) {
    // Only widgets that take Tab focus must have a name for accessibility tools.
    if (w->focusPolicy() & Qt::TabFocus) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  search_.verify["T9"] = 1;
  QTest::keyClicks(sheet->teamIDInputTextField(), QStringLiteral("T9"));
  // Return in the id field presses Search, the default button on page 1.
  QTest::keyClick(sheet->teamIDInputTextField(), Qt::Key_Return);  // Search
  EXPECT_EQ(search_.calls.back(), "searchTeam T9");
  SaveScreenshot(sheet.data(), QStringLiteral("team-search-page1"));
  Answer(vela_notification_team_search, "T9", 200);
  // Verification 1 shows the message field, so focus moves there on page 2.
  EXPECT_EQ(QApplication::focusWidget(), sheet->teamAuthContentTextField());
  // The height grows with its top edge kept.
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->height() == 270; }, 5000));
  EXPECT_EQ(sheet->y(), top);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
  SaveScreenshot(sheet.data(), QStringLiteral("team-search-page2"));
  // Return in the message field presses Join, the default button on page 2.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // Join
  EXPECT_EQ(search_.calls.back(), "joinTeam T9 [hello]");
  Answer(vela_notification_team_join, "T9", 200);
  EXPECT_EQ(QApplication::focusWidget(), sheet->teamDoneButton());
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->height() == 150; }, 5000));
  EXPECT_EQ(sheet->y(), top);
  SaveScreenshot(sheet.data(), QStringLiteral("team-search-page3"));
  // Find Another goes back to an empty search; Escape ends the sheet.
  sheet->continueButton()->click();
  EXPECT_EQ(sheet->currentPage(), 1);
  EXPECT_TRUE(sheet->teamIDInputTextField()->text().isEmpty());
  EXPECT_FALSE(sheet->teamSearchButton()->isEnabled());
  // Escape rejects the dialog; the dialog closes and deletes itself because of WA_DeleteOnClose.
  QTest::keyClick(sheet.data(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
}

}  // namespace

/*
 * Builds the "my information" preferences pane. It holds a portrait button, read-only name,
 * account, department and career labels, editable nickname, signature, mobile and phone fields, a
 * sex menu and year, month and day menus. initPersonalView fills everything from OwnInfo and
 * requests the own card. Card, list and portrait notifications later refill parts of the pane.
 * Each filled_* string remembers what its field was last filled with, so only the user's own
 * changes are sent. Every edit goes to OwnInfo with a whenNotTaken callback, which puts the stored
 * value back if the change is refused and the user has not changed the control again since.
 */
#include "ui/preferences/preference_my_info_view_controller.h"

#include <QDate>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "base/util/log.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/own_info.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/emoticon/user_face_view_controller.h"
#include "ui/platform/clock.h"
#include "ui/util/edit_answers.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_fields.h"

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A non-null buddy makes the label's mnemonic focus that control; value rows pass null.
QLabel* Label(const char* key, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(LocalizedString(key), parent);
  if (buddy) label->setBuddy(buddy);
  return label;
}

// The value is selectable but not editable.
QLabel* ValueLabel(const char* object_name, const char* name_key, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(object_name));
  label->setTextFormat(Qt::PlainText);  // names from the directory: never markup
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAccessibleName(LocalizedString(name_key));
  return label;
}

// Shows |value| in |field| unless the user has changed what the field was
// last filled with; |filled| keeps what it was filled with, so that only
// the user's own changes are ever sent back.
void Refill(QLineEdit* field, QString* filled, const QString& value) {
  // Example: the field was filled with "Ann", the user typed "Bo", and the card now brings "Cy".
  // The field keeps "Bo" and filled becomes "Cy", so the later send still sees "Bo" as a user
  // change.
  if (field->text() == *filled) field->setText(value);
  *filled = value;
}

}  // namespace

PreferenceMyInfoViewController::PreferenceMyInfoViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreferenceMyInfoViewController"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 12, 24, 10);
  outer->setSpacing(16);

  portrait_ = new QToolButton(this);
  portrait_->setObjectName(QStringLiteral("personalViewProtraitButton"));
  portrait_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_PORTRAIT_NAME"));
  portrait_->setIconSize(QSize(64, 64));
  portrait_->setAutoRaise(true);
  portrait_->setFocusPolicy(Qt::StrongFocus);
  connect(portrait_, &QToolButton::clicked, this, [this] { onPortraitClicked(); });
  auto* left = new QVBoxLayout();
  left->addWidget(portrait_);
  left->addStretch(1);
  outer->addLayout(left);

  auto* grid = new QGridLayout();
  grid->setVerticalSpacing(6);
  outer->addLayout(grid, 1);
  int row = 0;
  // Captures row by reference. Each call puts the label in column 0 and the control in column 1,
  // then advances, so row ends as the first free row.
  auto add = [&](QLabel* label, QWidget* field) {
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  };

  user_name_ = ValueLabel("personalViewUserNameTextField", "PREFERENCE_MYINFO_USER_NAME_NAME", this);
  add(Label("PREFERENCE_MYINFO_USER_NAME", nullptr, this), user_name_);

  nick_name_ = new BKTextField(this);
  nick_name_->setObjectName(QStringLiteral("personalViewNickNameTextField"));
  nick_name_->setMaxLength(kNickNameMaxLength);
  nick_name_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_NICKNAME_NAME"));
  add(Label("PREFERENCE_MYINFO_NICKNAME", nick_name_, this), nick_name_);

  signature_ = new BKTextField(this);
  signature_->setObjectName(QStringLiteral("personalViewSignatureTextField"));
  signature_->setMaxLength(kSignatureMaxLength);
  signature_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_SIGNATURE_NAME"));
  add(Label("PREFERENCE_MYINFO_SIGNATURE", signature_, this), signature_);

  account_ = ValueLabel("personalViewAccountTextField", "PREFERENCE_MYINFO_ACCOUNT_NAME", this);
  add(Label("PREFERENCE_MYINFO_ACCOUNT", nullptr, this), account_);

  sex_ = new QComboBox(this);
  sex_->setObjectName(QStringLiteral("personalViewSexPopupButton"));
  sex_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_SEX_NAME"));
  // The first item carries 0, as the contact card reads it.
  sex_->addItem(LocalizedString("NOT_SET"), 0);
  // Item data 1 and 2; fillSex maps profile values onto these three items.
  sex_->addItem(LocalizedString("USER_SEX_MALE"), 1);
  sex_->addItem(LocalizedString("USER_SEX_FEMALE"), 2);
  add(Label("PREFERENCE_MYINFO_SEX", sex_, this), sex_);
  // activated is emitted only for the user's choice, not for setCurrentIndex in fillSex.
  connect(sex_, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { onUserSexMenuItemClicked(index); });

  year_ = new QComboBox(this);
  year_->setObjectName(QStringLiteral("personalViewYearPopupButton"));
  year_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_YEAR_NAME"));
  month_ = new QComboBox(this);
  month_->setObjectName(QStringLiteral("personalViewMonthPopupButton"));
  month_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_MONTH_NAME"));
  day_ = new QComboBox(this);
  day_->setObjectName(QStringLiteral("personalViewDayPopupButton"));
  day_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_DAY_NAME"));
  auto* birthday = new QWidget(this);
  auto* birthday_row = new QHBoxLayout(birthday);
  birthday_row->setContentsMargins(0, 0, 0, 0);
  birthday_row->addWidget(year_);
  birthday_row->addWidget(month_);
  birthday_row->addWidget(day_);
  birthday_row->addStretch(1);
  // The birthday label's buddy is the year menu; all three menus share one grid row.
  add(Label("PREFERENCE_MYINFO_BIRTHDAY", year_, this), birthday);
  connect(year_, qOverload<int>(&QComboBox::activated), this, [this] { onYearSelected(); });
  connect(month_, qOverload<int>(&QComboBox::activated), this, [this] { onMonthSelected(); });
  connect(day_, qOverload<int>(&QComboBox::activated), this, [this] { onDaySelected(); });

  department_ = ValueLabel("personalViewDepartmentTextField", "PREFERENCE_MYINFO_DEPARTMENT_NAME", this);
  add(Label("PREFERENCE_MYINFO_DEPARTMENT", nullptr, this), department_);
  career_ = ValueLabel("personalViewCareerTextField", "PREFERENCE_MYINFO_CAREER_NAME", this);
  add(Label("PREFERENCE_MYINFO_CAREER", nullptr, this), career_);

  mobile_ = new QLineEdit(this);
  mobile_->setObjectName(QStringLiteral("personalViewMobileTextField"));
  mobile_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_MOBILE_NAME"));
  add(Label("PREFERENCE_MYINFO_MOBILE", mobile_, this), mobile_);
  phone_ = new QLineEdit(this);
  phone_->setObjectName(QStringLiteral("personalViewPhoneTextField"));
  phone_->setAccessibleName(LocalizedString("PREFERENCE_MYINFO_PHONE_NAME"));
  add(Label("PREFERENCE_MYINFO_PHONE", phone_, this), phone_);
  // The stretch row below the last control keeps the rows at the top.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);

  // Each edit is sent when it ends; Return and keypad Enter end it.
  connect(nick_name_, &QLineEdit::editingFinished, this, [this] { sendNickName(); });
  connect(signature_, &QLineEdit::editingFinished, this, [this] { sendSignature(); });
  connect(phone_, &QLineEdit::editingFinished, this, [this] { sendPhone(); });
  connect(mobile_, &QLineEdit::editingFinished, this, [this] { sendMobile(); });
  // Return in the nickname or signature field also drops focus.
  for (QLineEdit* field : {static_cast<QLineEdit*>(nick_name_), static_cast<QLineEdit*>(signature_)})
    connect(field, &QLineEdit::returnPressed, field, [field] { field->clearFocus(); });

  setTabOrder(portrait_, nick_name_);
  setTabOrder(nick_name_, signature_);
  setTabOrder(signature_, sex_);
  setTabOrder(sex_, year_);
  setTabOrder(year_, month_);
  setTabOrder(month_, day_);
  setTabOrder(day_, mobile_);
  setTabOrder(mobile_, phone_);

  // The menus get items for today before any profile arrives.
  buildMonthMenu();
  const QDate today = Clock::current().now().date();
  buildYearMenu(today.year());
  rebuildDayMenu(today.year(), today.month());

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_change_protrait_image), nullptr,
      [this](const Notification& n) {
        // The portrait id arrives as a string in the notification's user info.
        onChangePortrait(n.user_info.value(QLatin1String(zem_notify::change_protrait_id)).toString());
      },
      this);
  // The own card asked for by initPersonalView arrives as a card change.
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_ucard_update), nullptr,
      [this](const Notification& n) {
        // Only a card update for the user's own id refills the card fields.
        const QString id = n.user_info.value(QLatin1String(zem_notify::ucard_id)).toString();
        const std::optional<OwnProfile> me = OwnInfo::current().read();
        if (me && !me->user_id.empty() && id == Utf8(me->user_id)) fillCard(*me);
      },
      this);
  // The card observer is registered only when a profile with a user id exists at construction.
  if (const std::optional<OwnProfile> me = OwnInfo::current().read(); me && !me->user_id.empty()) {
    AddUCardObserver(this, me->user_id);
  }
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_ulist_update), nullptr,
      [this](const Notification& n) {
        // List updates are ignored while the pane is hidden; one for the own id refills the whole
        // pane.
        if (!isVisible()) return;
        const QString id = n.user_info.value(QLatin1String(zem_notify::ulist_id)).toString();
        const std::optional<OwnProfile> me = OwnInfo::current().read();
        if (me && !me->user_id.empty() && id == Utf8(me->user_id)) initPersonalView();
      },
      this);
}

PreferenceMyInfoViewController::~PreferenceMyInfoViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  RemoveDirectoryObservers(this);
  // A picker still open when the pane goes is deleted later.
  if (picker_) picker_->deleteLater();
}

// Months 4, 6, 9 and 11, and any value outside 1..12, give 30. February gives 29 only for a
// non-negative year that VELAUtil reports as leap.
int PreferenceMyInfoViewController::daysInMonth(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 2:
      return year >= 0 && VELAUtil::isLeapYear(static_cast<unsigned>(year)) ? 29 : 28;
    default:
      return 30;
  }
}

void PreferenceMyInfoViewController::buildYearMenu(int current_year) {
  // Signals are blocked while the menu is cleared and refilled.
  const QSignalBlocker block(year_);
  year_->clear();
  const QString format = LocalizedString("USER_INFO_YEAR");
  // Years run from kFirstYear to the current year, or just kFirstYear when the clock is earlier.
  // Each item's index and data are year - kFirstYear.
  for (int year = kFirstYear; year <= std::max(current_year, kFirstYear); ++year)
    year_->addItem(FormatText(format, {year}), year - kFirstYear);
}

void PreferenceMyInfoViewController::buildMonthMenu() {
  const QSignalBlocker block(month_);
  month_->clear();
  const QString format = LocalizedString("USER_INFO_MONTH");
  // Item index and data are month - 1.
  for (int month = 1; month <= 12; ++month) month_->addItem(FormatText(format, {month}), month - 1);
}

void PreferenceMyInfoViewController::rebuildDayMenu(int year, int month) {
  const QSignalBlocker block(day_);
  day_->clear();
  const QString format = LocalizedString("USER_INFO_DAY");
  const int days = daysInMonth(year, month);
  // The day selection resets to the first item; February 2023 gives 28 items.
  for (int day = 1; day <= days; ++day) day_->addItem(FormatText(format, {day}), day - 1);
  day_->setCurrentIndex(0);
}

void PreferenceMyInfoViewController::initPersonalView() {
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  // Without a profile the pane keeps what it shows.
  if (!me) return;
  showPortrait(me->portrait, me->presence);
  user_name_->setText(VisibleName(Utf8(me->employee_name)));
  Refill(nick_name_, &filled_nickname_, Utf8(me->nickname));
  Refill(signature_, &filled_signature_, Utf8(me->signature));
  SetPlainText(account_, Utf8(me->user_id), /*tool_tip=*/true);
  fillSex(me->sex);

  fillBirthday(Utf8(me->birthday));
  department_->setText(VisibleName(Utf8(me->department)));
  // The card asked for here arrives later as a card notification; meanwhile fillCard shows the
  // card values the profile already has.
  OwnInfo::current().requestCard();
  fillCard(*me);
}

void PreferenceMyInfoViewController::fillSex(uint32_t sex) {
  const QSignalBlocker block(sex_);
  // Profile values 0 and 3 select "not set", 1 selects male, and any other value selects female.
  sex_->setCurrentIndex(sex == 0 || sex == 3 ? 0 : sex == 1 ? 1 : 2);
}

void PreferenceMyInfoViewController::fillBirthday(const QString& birthday) {
  // The menus for today, then the stored "year-month-day".
  const QDate today = Clock::current().now().date();
  buildYearMenu(today.year());
  rebuildDayMenu(today.year(), today.month());
  // "1990-7-15" gives first 4 and second 6, then year 1990, month 7, day 15. Fewer than two dashes
  // selects the first item of every menu.
  const qsizetype first = birthday.indexOf(QLatin1Char('-'));
  const qsizetype second = first < 0 ? -1 : birthday.indexOf(QLatin1Char('-'), first + 1);
  const QSignalBlocker block_year(year_);
  const QSignalBlocker block_month(month_);
  const QSignalBlocker block_day(day_);
  if (birthday.isEmpty() || second < 0) {
    year_->setCurrentIndex(0);
    month_->setCurrentIndex(0);
    day_->setCurrentIndex(0);
  } else {
    const int year = birthday.left(first).trimmed().toInt();
    const int month = birthday.mid(first + 1, second - first - 1).trimmed().toInt();
    const int day = birthday.mid(second + 1).trimmed().toInt();
    // The year is clamped into the menu, so an unparsable year (0) selects the first year. The day
    // menu is rebuilt for that year and month so its length matches; a month outside 1..12 builds
    // 30 days.
    const int year_item = std::clamp(year - kFirstYear, 0, year_->count() - 1);
    rebuildDayMenu(year_item + kFirstYear, month);
    year_->setCurrentIndex(year_item);
    // A month or day outside the menus selects the first item.
    month_->setCurrentIndex(month >= 1 && month <= month_->count() ? month - 1 : 0);
    day_->setCurrentIndex(day >= 1 && day <= day_->count() ? day - 1 : 0);
  }
}

void PreferenceMyInfoViewController::fillCard(const OwnProfile& me) {
  // An empty career shows the localized "not set" text.
  career_->setText(me.career.empty() ? LocalizedString("NOT_SET") : VisibleName(Utf8(me.career)));
  // The card may arrive after the pane was filled: an untouched field
  // follows it (empty included), one the user changed keeps the change.
  Refill(mobile_, &filled_mobile_, Utf8(me.mobile));
  Refill(phone_, &filled_phone_, Utf8(me.phone));
}

void PreferenceMyInfoViewController::showPortrait(uint32_t portrait, uint32_t presence) {
  // Remembered so a refused portrait change restores only while this portrait is still shown.
  shown_portrait_ = portrait;
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  portrait_->setIcon(VELAUtil::getImageFromPortrait(static_cast<int>(portrait),
                                                    me ? Utf8(me->user_id) : QString(), presence));
}

// ------------------------------------------------------------------- menus

void PreferenceMyInfoViewController::onUserSexMenuItemClicked(int index) {
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  // A negative index is ignored, and an unchanged value is not sent.
  if (!me || index < 0) return;
  const uint32_t tag = sex_->itemData(index).toUInt();
  if (tag == me->sex) return;
  OwnInfo::current().updateInfoNumber(
      kOwnInfoSex, tag,
      whenNotTaken("EDIT_NOT_TAKEN_SEX", [index](Self* pane, const OwnProfile& me) {
        // The menu goes back to the stored value only if it still shows the refused choice.
        if (pane->sex_->currentIndex() == index) pane->fillSex(me.sex);
      }));
}

void PreferenceMyInfoViewController::onYearSelected() {
  // The day menu is rebuilt for the new year or month, resetting the day to the first item before
  // sending; choosing February after day 31 sends day 1.
  rebuildDayMenu(year_->currentIndex() + kFirstYear, month_->currentIndex() + 1);
  remoteUpdateBirthday();
}

void PreferenceMyInfoViewController::onMonthSelected() {
  rebuildDayMenu(year_->currentIndex() + kFirstYear, month_->currentIndex() + 1);
  remoteUpdateBirthday();
}

void PreferenceMyInfoViewController::onDaySelected() { remoteUpdateBirthday(); }

void PreferenceMyInfoViewController::remoteUpdateBirthday() {
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  if (!me) return;
  const QString text = shownBirthday();
  // The comparison is textual: a stored "1990-7-15" differs from the shown "1990-07-15", so the
  // padded form is sent.
  if (text == Utf8(me->birthday)) return;
  OwnInfo::current().updateInfoText(
      kOwnInfoBirthday, text.toStdString(),
      whenNotTaken("EDIT_NOT_TAKEN_BIRTHDAY", [text](Self* pane, const OwnProfile& me) {
        // The menus are refilled only while they still show the refused date.
        if (pane->shownBirthday() == text) pane->fillBirthday(Utf8(me.birthday));
      }));
}

QString PreferenceMyInfoViewController::shownBirthday() const {
  // An empty menu's index -1 counts as 0; year index 30, month index 6 and day index 14 give
  // kFirstYear+30, then "-07-15".
  return QString::asprintf("%d-%02d-%02d", kFirstYear + std::max(year_->currentIndex(), 0),
                           std::max(month_->currentIndex(), 0) + 1,
                           std::max(day_->currentIndex(), 0) + 1);
}

// ------------------------------------------------------------- text fields

// A field sends only what the user changed in it: one filled before the
// profile or the card arrived, or with older values, never sends those back.

// A text field the server did not take shows the stored value again (and
// is filled with it), unless the user has changed it since.
void PreferenceMyInfoViewController::Restore(QLineEdit* field, QString* filled,
                                             const QString& sent, const std::string& stored) {
  // If the user has typed something else since the send, the field and filled value are left
  // alone.
  if (field->text() != sent) return;
  field->setText(Utf8(stored));
  *filled = Utf8(stored);
}

void PreferenceMyInfoViewController::sendText(QLineEdit* field, QString* filled,
                                              std::string OwnProfile::*stored, uint32_t tag,
                                              OwnInfoSend send, const char* text_key) {
  // Nothing is sent when the field still shows what it was filled with, when there is no profile,
  // or when the text equals the stored member.
  if (field->text() == *filled) return;
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  const QString sent = field->text();
  // stored picks the profile string to compare and restore; send picks the OwnInfo call, so the
  // nickname uses updateInfoText and phone and mobile use updateCard.
  if (!me || sent.toStdString() == (*me).*stored) return;
  // |field| and |filled| are the pane's own: restored only while it lives.
  (OwnInfo::current().*send)(
      tag, sent.toStdString(),
      whenNotTaken(text_key, [field, filled, stored, sent](Self*, const OwnProfile& me) {
        Restore(field, filled, sent, me.*stored);
      }));
}

void PreferenceMyInfoViewController::sendNickName() {
  sendText(nick_name_, &filled_nickname_, &OwnProfile::nickname, kOwnInfoNickname,
           &OwnInfo::updateInfoText, "EDIT_NOT_TAKEN_NICKNAME");
}

void PreferenceMyInfoViewController::sendSignature() {
  // Unlike sendText, the text is not compared with the stored signature, only with what the field
  // was filled with.
  if (signature_->text() == filled_signature_ || !OwnInfo::current().read()) return;
  const QString sent = signature_->text();
  OwnInfo::current().updateSignature(
      sent.toStdString(),
      whenNotTaken("EDIT_NOT_TAKEN_SIGNATURE", [sent](Self* pane, const OwnProfile& me) {
        Restore(pane->signature_, &pane->filled_signature_, sent, me.signature);
      }));
}

void PreferenceMyInfoViewController::sendPhone() {
  sendText(phone_, &filled_phone_, &OwnProfile::phone, kOwnCardPhone, &OwnInfo::updateCard,
           "EDIT_NOT_TAKEN_PHONE");
}

void PreferenceMyInfoViewController::sendMobile() {
  sendText(mobile_, &filled_mobile_, &OwnProfile::mobile, kOwnCardMobile, &OwnInfo::updateCard,
           "EDIT_NOT_TAKEN_MOBILE");
}

OwnEditDone PreferenceMyInfoViewController::whenNotTaken(
    const char* text_key, std::function<void(Self*, const OwnProfile&)> restore) {
  // A pane gone with its window (an edit sent as it closed) still says so.
  return WhenEditNotTaken<Self>(this, text_key, [restore = std::move(restore)](Self* pane) {
    // The restore runs only when a profile can be read, and is given the current stored values.
    if (const std::optional<OwnProfile> me = OwnInfo::current().read()) restore(pane, *me);
  });
}

void PreferenceMyInfoViewController::processCloseWindow() {
  // Sends any pending change in the four text fields; unchanged ones are skipped by the checks in
  // each sender.
  sendNickName();
  sendSignature();
  sendPhone();
  sendMobile();
}

// ---------------------------------------------------------------- portrait

void PreferenceMyInfoViewController::onPortraitClicked() {
  // Only one picker at a time. It deletes itself when closed.
  if (picker_) return;
  auto* picker = new UserFaceViewController(this);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker_ = picker;
  picker->popupAt(portrait_);
  ZLOG(qbase::kLogNormal, "my information: the portrait picker opened");
  VELAUtil::sendStatData(kPortraitPickerStat);
}

void PreferenceMyInfoViewController::onChangePortrait(const QString& id) {
  // Any portrait notification closes an open picker, before the id is checked.
  if (picker_) picker_->close();  // a portrait was picked
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  if (!me) return;
  bool ok = false;
  const uint32_t portrait = id.toUInt(&ok);
  // A non-numeric id or the portrait already stored is ignored.
  if (!ok || portrait == me->portrait) return;
  ZLOG(qbase::kLogNormal, "my information: portrait %u picked", portrait);
  OwnInfo::current().updateInfoText(
      kOwnInfoPortrait, id.toStdString(),
      whenNotTaken("EDIT_NOT_TAKEN_PORTRAIT", [portrait](Self* pane, const OwnProfile& me) {
        if (pane->shown_portrait_ == portrait) pane->showPortrait(me.portrait, me.presence);
      }));
  // The new portrait is shown at once; if refused, the callback puts the stored one back only
  // while this one is still shown.
  showPortrait(portrait, me->presence);
}

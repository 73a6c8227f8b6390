/*
 * Builds and runs the contact card. The constructor lays out fixed-size widgets in frames measured
 * from the card's bottom (flipped). It then subscribes to notifications in initListenEvents, and
 * initUIComponents decides between the memo and a profile request, asks for the business card and
 * fills the texts. Each refresh reads the whole ContactCardInfo from ContactCardSource again and
 * rewrites every label. ContactMemoField turns a focus loss or Return into a single editingEnded,
 * which sends the memo through modifyMemo. unregister acts at most once, from closeEvent or the
 * destructor.
 */
#include "ui/contacts/contact_info_window_controller.h"

#include <QCloseEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/bridge/contact_card_source.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/fc_helper.h"
#include "ui/util/app_images.h"
#include "ui/util/edit_answers.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_fields.h"
#include "ui/widgets/views.h"

namespace {

// The card's content, laid out from the bottom as the card was drawn.
constexpr int kWidth = 384;
// kHeight is also the view height passed to every flipped() call, so changing it moves every frame
// on the card.
constexpr int kHeight = 380;
// The statistics item sent with each memo change.
constexpr uint32_t kStatModifyMemo = 34026;

// A text of the card: cut at the end with "…" when it is wider than its
// frame.
QLabel* MakeLabel(QWidget* parent, const char* object_name, const char* caption_key) {
  // The label keeps its whole text in text(); only the painted text is cut.
  auto* label = new ElidedLabel(parent);
  label->setObjectName(QString::fromLatin1(object_name));
  // Names, memos and signatures are the users' own texts: never markup.
  label->setTextFormat(Qt::PlainText);
  label->setAccessibleName(LocalizedString(caption_key));
  return label;
}

// The caption left of a field's row.
void Caption(QWidget* parent, const char* key, const QRect& row) {
  // The caption sits at x 6 and is 52 wide, so it ends before the field at x 60. It takes its top
  // and height from the field's frame.
  auto* caption = new QLabel(LocalizedString(key), parent);
  caption->setTextFormat(Qt::PlainText);
  caption->setGeometry(6, row.top(), 52, row.height());
  caption->setForegroundRole(QPalette::PlaceholderText);
}

// Every text of the card but the captions comes from the server.
void SetText(QLabel* label, const QString& text, bool tool_tip) {
  // The tool_tip flag decides whether the text also becomes the label's own tip; initData passes
  // false for the fields whose values are built or defaulted here.
  SetPlainText(label, VisibleName(text), tool_tip);
}

// Only an empty string shows NOT_SET; a text of spaces alone is not empty and is shown as it is.
QString OrNotSet(const QString& text) { return text.isEmpty() ? LocalizedString("NOT_SET") : text; }

// The composed big portraits by image name and pixel ratio, made once: a
// new icon per card would render (and leave in Qt's pixmap cache) its own
// pictures every time.
QPixmap BigPortrait(int portrait, qreal ratio) {
  // Static, so entries last for the process and are never evicted. The key is the image name, "@"
  // and the ratio, as in name@2, so the same portrait at another pixel ratio is composed and
  // stored separately.
  static QHash<QString, QPixmap> made;
  const QString name = VELAUtil::getImageNameFromPortrait(portrait, QString(), 1);
  const QString key = QStringLiteral("%1@%2").arg(name).arg(ratio);
  auto it = made.find(key);
  if (it == made.end()) it = made.insert(key, bigFormattedPortrait(AppImage(name), ratio));
  return *it;
}

}  // namespace

// ------------------------------------------------------------ the memo field

void ContactMemoField::focusInEvent(QFocusEvent* event) {
  // editing_ marks that the next qualifying focus-out should report an end.
  QLineEdit::focusInEvent(event);
  editing_ = true;
}

void ContactMemoField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Another window or a pop-up taking the focus leaves the edit going.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  // This makes the report happen once: a second focus-out with no focus-in between emits nothing.
  // An ignored window or pop-up focus loss leaves editing_ set, so leaving the field later still
  // reports.
  if (!editing_) return;
  editing_ = false;
  emit editingEnded();
}

void ContactMemoField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The window takes the focus, which ends the edit.
    window()->setFocus(Qt::OtherFocusReason);
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// ------------------------------------------------------------ the card

void ContactInfoWindowController::install() {
  // The maker only builds a new parentless window for each call; it registers nothing itself.
  VELAUtil::setContactInfoWindowMaker(
      [](const QString& user_id) -> QWidget* { return new ContactInfoWindowController(user_id); });
}

QString ContactInfoWindowController::sexText(uint32_t sex) {
  // Only 1 maps to male and only 0 or 3 to not set; any other value, 2 or 7 for example, falls
  // through to female.
  if (sex == 1) return LocalizedString("USER_SEX_MALE");
  if (sex == 0 || sex == 3) return LocalizedString("NOT_SET");
  return LocalizedString("USER_SEX_FEMALE");
}

QString ContactInfoWindowController::birthdayText(const QString& stored) {
  // Both dashes are required. "1985-03-07" gives "1985", "03" and "07"; "1985-3-7-9" splits at its
  // first two dashes, so the last part is "7-9"; "1985-03" has one dash and gives NOT_SET.
  const qsizetype first = stored.indexOf(QLatin1Char('-'));
  const qsizetype second = first < 0 ? -1 : stored.indexOf(QLatin1Char('-'), first + 1);
  if (stored.isEmpty() || second < 0) return LocalizedString("NOT_SET");
  return FormatText(LocalizedString("USER_BIRTHDAY_STR"),
                    {stored.left(first), stored.mid(first + 1, second - first - 1),
                     stored.mid(second + 1)});
}

QRect ContactInfoWindowController::flipped(int x, int y, int width, int height,
                                           int view_height) {
  // For y 340 and height 23 in a 380-high view, the top is 380 - 340 - 23 = 17.
  return QRect(x, view_height - y - height, width, height);
}

ContactInfoWindowController::ContactInfoWindowController(const QString& user_id, QWidget* parent)
    : QWidget(parent, Qt::Window), user_id_(user_id) {
  setObjectName(QStringLiteral("ContactInfoWindowController"));
  // Closing deletes the card, so the destructor's unregister also runs after closeEvent's;
  // unregistered_ makes that second call do nothing.
  setAttribute(Qt::WA_DeleteOnClose);
  // ClickFocus lets the card itself hold the focus, which is what mousePressEvent and the memo's
  // Return rely on to end an edit.
  setFocusPolicy(Qt::ClickFocus);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(FormatText(LocalizedString("CONTACT_CARD_TITLE"), {user_id}));
  setAccessibleName(windowTitle());

  portrait_ = new QLabel(this);
  portrait_->setObjectName(QStringLiteral("portraitImageView"));
  portrait_->setAccessibleName(LocalizedString("CONTACT_CARD_PORTRAIT"));
  // The y of kHeight - 17 - 68 flips back to a top of 17.
  portrait_->setGeometry(flipped(20, kHeight - 17 - 68, 68, 68, kHeight));
  // Its frame is set in initUIComponents, not here.
  contact_name_ = MakeLabel(this, "contactNameLabel", "CONTACT_CARD_NAME");
  nick_name_ = MakeLabel(this, "contactNickNameLabel", "CONTACT_CARD_NICKNAME");
  nick_name_->setGeometry(flipped(175, 340, 195, 23, kHeight));
  signature_ = MakeLabel(this, "contactSignatrueLabel", "CONTACT_CARD_SIGNATURE");
  signature_->setGeometry(flipped(100, 310, 270, 20, kHeight));
  account_ = MakeLabel(this, "accountLabel", "CONTACT_CARD_ACCOUNT");
  sex_ = MakeLabel(this, "sexLabel", "CONTACT_CARD_SEX");
  birthday_ = MakeLabel(this, "birthdayLabel", "CONTACT_CARD_BIRTHDAY");
  department_ = MakeLabel(this, "departmentLabel", "CONTACT_CARD_DEPARTMENT");
  career_ = MakeLabel(this, "careerLabel", "CONTACT_CARD_CAREER");
  mobile_ = MakeLabel(this, "mobileLabel", "CONTACT_CARD_MOBILE");
  phone_ = MakeLabel(this, "phoneLabel", "CONTACT_CARD_PHONE");

  memo_view_ = new QWidget(this);
  memo_view_->setObjectName(QStringLiteral("modifyMemoView"));
  memo_view_->setGeometry(flipped(100, 268, 272, 28, kHeight));
  auto* memo_caption = new QLabel(LocalizedString("CONTACT_CARD_MEMO"), memo_view_);
  memo_caption->setTextFormat(Qt::PlainText);
  memo_caption->setGeometry(0, 0, 48, 28);
  memo_ = new ContactMemoField(memo_view_);
  memo_->setObjectName(QStringLiteral("modifyMemoLabel"));
  memo_->setAccessibleName(LocalizedString("CONTACT_CARD_MEMO"));
  memo_->setGeometry(50, 2, 222, 24);
  memo_caption->setBuddy(memo_);
  // A hidden field sends nothing: when showMemo(false) hides the focused memo, the resulting
  // focus-out is dropped here.
  connect(memo_, &ContactMemoField::editingEnded, this, [this] {
    if (!memo_->isHidden()) modifyMemo(memo_->text());
  });

  add_contact_ = new QPushButton(LocalizedString("CONTACT_CARD_ADD_CONTACT"), this);
  add_contact_->setObjectName(QStringLiteral("addContactButton"));
  add_contact_->setAccessibleName(add_contact_->text());
  add_contact_->hide();
  connect(add_contact_, &QPushButton::clicked, this, [this] { addContactButtonAction(); });

  // Listening starts before initUIComponents sends its requests, so any notification those
  // requests cause reaches the card.
  initListenEvents();
  initUIComponents();
  // The card opens with the focus on itself: the memo is edited only once
  // the user goes to it.
  setFocus(Qt::OtherFocusReason);
}

// This covers a card deleted without being closed; after closeEvent it does nothing.
ContactInfoWindowController::~ContactInfoWindowController() { unregister(); }

void ContactInfoWindowController::initListenEvents() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // One handler serves both add and update; updateListInfo drops the rows of other users.
  auto on_list_row = [this](const Notification& n) {
    updateListInfo(n.user_info.value(QLatin1String(zem_notify::ulist_id)).toString());
  };
  center.addObserver(QLatin1String(zem_notify::vela_notification_ulist_update), nullptr,
                     on_list_row, this);
  center.addObserver(QLatin1String(zem_notify::vela_notification_ulist_add), nullptr, on_list_row,
                     this);
  center.addObserver(
      QLatin1String(zem_notify::vela_notification_ucard_update), nullptr,
      [this](const Notification& n) {
        // Business cards of other users are ignored.
        if (n.user_info.value(QLatin1String(zem_notify::ucard_id)).toString() == user_id_) initData();
      },
      this);
  // close() leads to closeEvent, which unregisters, and WA_DeleteOnClose then deletes the card.
  center.addObserver(QLatin1String(zem_notify::menu_logout), nullptr,
                     [this](const Notification&) { close(); }, this);
  AddUCardObserver(this, user_id_.toStdString());
}

void ContactInfoWindowController::initUIComponents() {
  // The validator is parented to memo_ and is deleted with it.
  memo_->setValidator(new MaxLengthFormatter(20, memo_));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(238, 238, 238));
  setPalette(palette);
  // Without autoFillBackground the palette's grey Window colour would not be painted.
  setAutoFillBackground(true);
  contact_name_->setGeometry(flipped(100, 340, 70, 23, kHeight));
  ContactCardSource& source = ContactCardSource::current();
  // The profile is requested only for a user who is not a contact; for a contact, the memo comes
  // from the stored data.
  if (source.isMyContact(user_id_)) {
    initMemo();
    showMemo(true);
  } else {
    showMemo(false);
    source.requestUserInfo(user_id_);
  }
  add_contact_->hide();
  // Asked once per opening; a change of the card refreshes it without
  // asking again.
  source.requestCard(user_id_);
  // This shows what the source holds now; answers to the requests arrive later through the
  // observers.
  initData();
  const struct {
    QLabel* label;
    const char* caption;
    int y;
  } rows[] = {
      {account_, "CONTACT_CARD_CAPTION_ACCOUNT", 220},
      {sex_, "CONTACT_CARD_CAPTION_SEX", 185},
      {birthday_, "CONTACT_CARD_CAPTION_BIRTHDAY", 150},
      {department_, "CONTACT_CARD_CAPTION_DEPARTMENT", 117},
      {career_, "CONTACT_CARD_CAPTION_CAREER", 83},
      {mobile_, "CONTACT_CARD_CAPTION_MOBILE", 49},
      {phone_, "CONTACT_CARD_CAPTION_PHONE", 15},
  };
  // Each y is counted from the bottom with a height of 18: the account row at 220 gets a top of
  // 380 - 220 - 18 = 142.
  for (const auto& row : rows) {
    const int width = (row.label == sex_) ? 310 : 312;
    row.label->setGeometry(flipped(60, row.y, width, 18, kHeight));
    // This must come after setGeometry, because the caption copies the field's frame.
    Caption(this, row.caption, row.label->geometry());
  }
}

void ContactInfoWindowController::initMemo() {
  const QString memo = ContactCardSource::current().memo(user_id_);
  memo_->setText(memo);
  // The tip carries the same stored text as the field.
  SetPlainToolTip(memo_, memo);
}

void ContactInfoWindowController::showMemo(bool shown) {
  memo_view_->setVisible(shown);
  memo_->setVisible(shown);
}

void ContactInfoWindowController::initData() {
  const ContactCardInfo info = ContactCardSource::current().read(user_id_);
  // The ratio is read on every refresh, so a card refreshed on another screen composes the
  // portrait for that screen's ratio.
  portrait_->setPixmap(BigPortrait(static_cast<int>(info.portrait), devicePixelRatioF()));
  SetText(contact_name_, info.employeeName, true);
  SetText(nick_name_, info.name, true);
  SetText(signature_, info.signature, true);
  SetText(account_, user_id_, true);
  SetText(sex_, sexText(info.sex), false);
  SetText(birthday_, birthdayText(info.birthday), false);
  SetText(department_, OrNotSet(info.departmentPath), false);
  SetText(career_, OrNotSet(info.career), false);
  SetText(mobile_, OrNotSet(info.mobile), false);
  SetText(phone_, OrNotSet(info.phone), false);
}

void ContactInfoWindowController::updateListInfo(const QString& user_id) {
  if (user_id != user_id_) return;
  if (ContactCardSource::current().isMyContact(user_id_)) {
    // A memo being typed is not overwritten by the row coming back.
    if (!memo_->hasFocus()) initMemo();
    showMemo(true);
  } else {
    showMemo(false);
  }
  add_contact_->hide();
  initData();
}

void ContactInfoWindowController::modifyMemo(const QString& text) {
  // A memo not taken: the stored memo again, unless the user has typed on
  // meanwhile; said also when the card has closed since.
  ContactCardSource::current().setMemo(
      user_id_, text,
      WhenEditNotTaken<ContactInfoWindowController>(
          this, "EDIT_NOT_TAKEN_MEMO",
          [text](ContactInfoWindowController* self) {
            if (self->memo_->text() == text) self->initMemo();
          },
          {user_id_}));
  // Counted on every send, unchanged and empty memos included, whatever the server answers.
  VELAUtil::sendStatData(kStatModifyMemo);
}

void ContactInfoWindowController::addContactButtonAction() {
  FCHelper::addUserToFcList(user_id_, QStringLiteral("0"));
}

void ContactInfoWindowController::keyPressEvent(QKeyEvent* event) {
  // Escape closes the card, as it closes the other small windows (a memo
  // being typed is left unsent).
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ContactInfoWindowController::mousePressEvent(QMouseEvent* event) {
  // A click on the card moves the focus off the memo with MouseFocusReason, which ContactMemoField
  // treats as the end of the edit.
  if (memo_->hasFocus()) setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void ContactInfoWindowController::closeEvent(QCloseEvent* event) {
  unregister();
  QWidget::closeEvent(event);
}

void ContactInfoWindowController::unregister() {
  // Both closeEvent and the destructor call this; only the first call does anything.
  if (unregistered_) return;
  unregistered_ = true;
  // Always, so the card of this id is never found again (for the next
  // account either).
  WindowsManager::sharedManager()->unregisterWithWindowID(user_id_);
  RemoveDirectoryObservers(this);
  // After this, no notification reaches a card that is closing or being destroyed.
  NotificationCenter::defaultCenter().removeObservers(this);
}

/*
 * The title pane at the top of the main window: the user's portrait, editable nickname and
 * signature, a presence menu, the contact search field and three tool buttons. The constructor
 * builds the widgets, fills them from the own profile and presence, then registers for user-info
 * updates and for the empty-search notification; the destructor unregisters. Each edit of the
 * search field is posted as a search notification, and Return posts the current non-empty text
 * again. A finished nickname or signature edit is sent to the own-info or signature update, whose
 * answer may restore the stored value and raise an alert. The nickname's measured width places the
 * nickname field and presence button, and each resize anchors the buttons and search field to the
 * right edge.
 */
#include "ui/mainwindow/title_view_controller.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/util/log.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/own_info.h"
#include "ui/bridge/own_presence.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/models/model_sources.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_fields.h"
#include "ui/widgets/views.h"

namespace {

// Left edge shared by the nickname field and the signature field below it.
constexpr int kNickNameX = 60;
// Cap on the nickname field's width; a nickname this wide or wider puts the presence button at a
// fixed x of 270.
constexpr int kNickNameMaxWidth = 200;
// Signature length limit, passed to the signature field's validator.
constexpr int kSignatureMaxLength = 100;
// The pane's frames, top-down; the nickname row sits on the pane's middle.
constexpr int kNickNameTop = 30;
constexpr int kNickNameHeight = 22;
// Frame of the presence button, whose x is chosen in updateUserNickNamePosition.
constexpr int kStateTop = 29;
constexpr int kStateWidth = 40;
constexpr int kStateHeight = 26;

// Statistics items of the pane's buttons and search field.
constexpr uint32_t kStatPortrait = 34040;
constexpr uint32_t kStatPreferences = 24012;
constexpr uint32_t kStatFileTransfer = 34010;
constexpr uint32_t kStatHistory = 34011;
constexpr uint32_t kStatSearch = 34017;

// A presence menu entry: localized text key and presence value; each value has a case in
// presenceImageName, so every entry gets an icon.
struct PresenceItem {
  const char* text_key;
  uint32_t presence;
};
// Entries appear in the menu in this order; presence 0 has an icon but no entry, so it cannot be
// chosen here.
constexpr PresenceItem kPresenceItems[] = {
    {"TITLE_STATE_ONLINE", 1},  {"TITLE_STATE_BUSY", 257},         {"TITLE_STATE_AWAY", 258},
    {"TITLE_STATE_HIDDEN", 2}, {"TITLE_STATE_HIDDEN_AWAY", 513},
};

// Both the main Return key and the keypad Enter count.
bool IsReturn(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

}  // namespace

// Widgets are built before the observers go in, because the user-info observer writes into every
// field and button.
TitleViewController::TitleViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TitleViewController"));
  setFixedHeight(kHeight);
  initUIComponent();
  initListenEvents();
}

// Unregisters this from the notification center and the directory observers so no callback reaches
// a destroyed pane.
TitleViewController::~TitleViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  RemoveDirectoryObservers(this);
}

// Maps a presence value to its icon file, e.g. 257 gives LoginBusy.png; 258 and 513 share one
// icon, and any other value gives an empty name, which updateOnLineUI treats as keep the current
// icon.
QString TitleViewController::presenceImageName(uint32_t presence) {
  switch (presence) {
    case 0: return QStringLiteral("offline.png");
    case 1: return QStringLiteral("LoginOnLine.png");
    case 2: return QStringLiteral("LoginHidden.png");
    case 257: return QStringLiteral("LoginBusy.png");
    case 258:
    case 513: return QStringLiteral("LoginLeave.png");
    default: return QString();
  }
}

// The nickname field and presence button get no geometry here; updateUserNickName places them once
// the name is known.
void TitleViewController::initUIComponent() {
  portrait_button_ = new QToolButton(this);
  portrait_button_->setObjectName(QStringLiteral("portraitButton"));
  portrait_button_->setGeometry(8, 16, 48, 48);
  portrait_button_->setIconSize(QSize(44, 44));
  portrait_button_->setAutoRaise(true);
  portrait_button_->setToolTip(LocalizedString("PROTRAIT_BUTTON_TOOLTIP"));
  portrait_button_->setAccessibleName(LocalizedString("PROTRAIT_BUTTON_TOOLTIP"));
  connect(portrait_button_, &QToolButton::clicked, this, [] {
    VELAUtil::PopupPreferenceWindow(4);
    VELAUtil::sendStatData(kStatPortrait);
  });

  // Frameless with a transparent base, so the nickname reads as a label until clicked.
  nickname_field_ = new QLineEdit(this);
  nickname_field_->setObjectName(QStringLiteral("nicknameTextField"));
  nickname_field_->setFrame(false);
  // A nickname as long as the link carries (65,535 bytes, as many UTF-16
  // units at most) is held whole: cut to Qt's default of 32,767, leaving
  // the field would send the cut one.
  nickname_field_->setMaxLength(65535);
  nickname_field_->setAccessibleName(LocalizedString("TITLE_NICKNAME"));
  QFont bold = nickname_field_->font();
  bold.setBold(true);
  nickname_field_->setFont(bold);
  QPalette clear = nickname_field_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  nickname_field_->setPalette(clear);
  connect(nickname_field_, &QLineEdit::editingFinished, this,
          &TitleViewController::onNickNameEditingFinished);
  // The filter lets Return end the edit; see eventFilter.
  nickname_field_->installEventFilter(this);

  state_button_ = new QToolButton(this);
  state_button_->setObjectName(QStringLiteral("loginStatePopupButton"));
  state_button_->setPopupMode(QToolButton::InstantPopup);
  state_button_->setAutoRaise(true);
  state_button_->setIconSize(QSize(16, 16));
  state_button_->setAccessibleName(LocalizedString("TITLE_PRESENCE"));
  // The exclusive action group lets only one presence entry be checked at a time.
  state_menu_ = new QMenu(state_button_);
  state_menu_->setObjectName(QStringLiteral("onlineStateMenu"));
  auto* group = new QActionGroup(state_menu_);
  group->setExclusive(true);
  for (const PresenceItem& item : kPresenceItems) {
    QAction* action = state_menu_->addAction(AppImage(presenceImageName(item.presence)),
                                             LocalizedString(item.text_key));
    action->setCheckable(true);
    action->setData(item.presence);
    group->addAction(action);
    const uint32_t presence = item.presence;
    // Choosing an entry only asks for the presence; the button's icon is set solely by
    // updateOnLineUI.
    connect(action, &QAction::triggered, this, [presence] { VELAUtil::updateOnLineState(presence); });
  }
  state_button_->setMenu(state_menu_);
  // The check mark is recomputed from the model each time the menu opens; a presence with no
  // entry, such as 0, leaves every entry unchecked.
  connect(state_menu_, &QMenu::aboutToShow, this, [this] {
    const uint32_t presence = ModelSources::current().presence(ModelSources::current().currentUserId());
    for (QAction* action : state_menu_->actions()) action->setChecked(action->data().toUInt() == presence);
  });

  signature_field_ = new BKTextField(this);
  signature_field_->setObjectName(QStringLiteral("signatureTextField"));
  signature_field_->setGeometry(kNickNameX, 54, 300, 20);
  signature_field_->setPlaceholderText(LocalizedString("TITLE_SIGNATURE_PLACEHOLDER"));
  signature_field_->setAccessibleName(LocalizedString("TITLE_SIGNATURE"));
  signature_field_->setValidator(MaxLengthFormatter::formatterWithMaxLength(kSignatureMaxLength, signature_field_));
  connect(signature_field_, &QLineEdit::editingFinished, this,
          &TitleViewController::onSignatureEditingFinished);
  signature_field_->installEventFilter(this);

  search_field_ = new QLineEdit(this);
  search_field_->setObjectName(QStringLiteral("contactSearchField"));
  search_field_->setProperty("tag", kSearchFieldTag);
  search_field_->setPlaceholderText(LocalizedString("TITLE_SEARCH"));
  search_field_->setAccessibleName(LocalizedString("TITLE_SEARCH"));
  search_field_->setClearButtonEnabled(true);
  // textEdited fires only for user edits, so the clear() done on the empty-search notification
  // posts no search.
  connect(search_field_, &QLineEdit::textEdited, this, &TitleViewController::onSearchTextChanged);
  connect(search_field_, &QLineEdit::editingFinished, this,
          &TitleViewController::onSearchEditingFinished);
  search_field_->installEventFilter(this);

  // Builds a flat 30x30 icon button whose images are the base name plus Up.png and Hover.png, e.g.
  // PreferenceBtnUp.png; resizeEvent places it.
  auto button = [this](const char* name, const char* image, const char* text_key) {
    auto* b = new HoverButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setNormalImage(AppImage(QString::fromLatin1(image) + QStringLiteral("Up.png")));
    b->setHoverImage(AppImage(QString::fromLatin1(image) + QStringLiteral("Hover.png")));
    b->setIconSize(QSize(22, 22));
    b->setFixedSize(30, 30);
    b->setFlat(true);
    b->setToolTip(LocalizedString(text_key));
    b->setAccessibleName(LocalizedString(text_key));
    return b;
  };
  preference_button_ = button("preferenceButton", "PreferenceBtn", "TITLE_PREFERENCES_BUTTON");
  file_trans_button_ = button("fileTransButton", "TransferFileBtn", "TITLE_FILE_TRANSFER_BUTTON");
  msglog_button_ = button("msglogButton", "MsgLogBtn", "TITLE_HISTORY_BUTTON");
  connect(preference_button_, &QPushButton::clicked, this, [] {
    VELAUtil::PopupPreferenceWindow(1);
    VELAUtil::sendStatData(kStatPreferences);
  });
  connect(file_trans_button_, &QPushButton::clicked, this, [] {
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(zem_notify::vela_notification_show_file_trans_window));
    VELAUtil::sendStatData(kStatFileTransfer);
  });
  connect(msglog_button_, &QPushButton::clicked, this, [] {
    VELAUtil::PopupMsgLogViewCWindowWithSection(0, QString(), QString());
    VELAUtil::sendStatData(kStatHistory);
  });

  // The keyboard runs left to right, top to bottom.
  setTabOrder(portrait_button_, nickname_field_);
  setTabOrder(nickname_field_, signature_field_);
  setTabOrder(signature_field_, state_button_);
  setTabOrder(state_button_, search_field_);
  setTabOrder(search_field_, preference_button_);
  setTabOrder(preference_button_, file_trans_button_);
  setTabOrder(file_trans_button_, msglog_button_);
  // Both tool buttons take focus by click as well as by Tab, so they join the tab chain above.
  portrait_button_->setFocusPolicy(Qt::StrongFocus);
  state_button_->setFocusPolicy(Qt::StrongFocus);

  // Fills the pane once from the current state; later refreshes come from the user-info observer.
  updateUserHeaderImage();
  updateUserNickName();
  updateUserSignature();
  updateOnLineUI();
}

void TitleViewController::initListenEvents() {
  AddOwnUInfoObservers(this, true);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Every user-info update refreshes all four parts; the nickname and signature refreshes leave a
  // focused field's text alone, so typing is not overwritten.
  center.addObserver(QString::fromLatin1(zem_notify::vela_notification_uinfo_update), nullptr,
                     [this](const Notification&) {
                       updateUserHeaderImage();
                       updateUserNickName();
                       updateUserSignature();
                       updateOnLineUI();
                     },
                     this);
  center.addObserver(QString::fromLatin1(zem_notify::vela_notification_empty_search_field), nullptr,
                     [this](const Notification&) {
                       // From code: no search is posted for it.
                       search_field_->clear();
                       // Resetting the remembered text too means the next finished edit compares
                       // against empty.
                       search_text_content_.clear();
                     },
                     this);
}

// The icon is built from the current user's portrait index and presence, then formatted for the
// screen's pixel ratio.
void TitleViewController::updateUserHeaderImage() {
  ModelSources& sources = ModelSources::current();
  const QString me = sources.currentUserId();
  const QIcon portrait = VELAUtil::getImageFromPortrait(static_cast<int>(sources.portrait(me)), me,
                                                        sources.presence(me));
  portrait_button_->setIcon(QIcon(middleFormattedPortrait(portrait, devicePixelRatioF())));
}

namespace {

// The own nickname as stored (the shown name joins the directory's name
// to it, so it is never what the field edits) and the shown name.
std::pair<QString, QString> OwnNames() {
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  // No profile read gives two empty names: an empty field, no placeholder and the narrow default
  // layout.
  if (!me) return {};
  return {QString::fromStdString(me->nickname), QString::fromStdString(me->show_name)};
}

}  // namespace

// The field's text follows the stored nickname only while unfocused; placeholder, tooltip and
// position always follow.
void TitleViewController::updateUserNickName() {
  const auto [nickname, show_name] = OwnNames();
  if (!nickname_field_->hasFocus()) nickname_field_->setText(nickname);
  // Without a nickname the field shows the shown name, greyed, and starts
  // empty when edited.
  nickname_field_->setPlaceholderText(show_name);
  // E.g. nickname empty and shown name "Alice": the tooltip and width come from "Alice" while the
  // field stays empty.
  const QString shown = nickname.isEmpty() ? show_name : nickname;
  SetPlainToolTip(nickname_field_, VisibleName(shown));
  updateUserNickNamePosition(shown);
}

// Example: a measured width of 120 gives a field 130 wide and the presence button at x 190; 250
// gives 210 and 270, so the button always sits at the field's right end; an empty name gives an
// 80-wide field and the button at 165.
void TitleViewController::updateUserNickNamePosition(const QString& name) {
  if (name.isEmpty()) {
    nickname_field_->setGeometry(kNickNameX, kNickNameTop, 80, kNickNameHeight);
    state_button_->setGeometry(165, kStateTop, kStateWidth, kStateHeight);
    return;
  }
  // Measured only: the field's text is the nickname, or the user's typing.
  const int width =
      nickname_field_->fontMetrics().size(Qt::TextSingleLine, ShownName(name)).width();
  nickname_field_->setGeometry(kNickNameX, kNickNameTop, std::min(width, kNickNameMaxWidth) + 10,
                               kNickNameHeight);
  const int x = width >= kNickNameMaxWidth ? 270 : width + 70;
  state_button_->setGeometry(x, kStateTop, kStateWidth, kStateHeight);
}

void TitleViewController::updateUserSignature() {
  // A focused signature is the user's typing and is not replaced.
  if (signature_field_->hasFocus()) return;
  signature_field_->setText(
      QString::fromStdString(OwnPresence::current().signature().value_or("")));
}

// The user counts as online unless the presence is known and equals 0; an unknown value keeps the
// old icon. The offline flag is posted on every call, with this as sender.
void TitleViewController::updateOnLineUI() {
  user_pres_ = true;
  const std::optional<uint32_t> presence = OwnPresence::current().state();
  if (presence) {
    const QString image = presenceImageName(*presence);
    if (*presence == 0) user_pres_ = false;
    if (!image.isEmpty()) {
      presence_image_ = image;
      state_button_->setIcon(AppImage(image));
    }
  }
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_user_pres_is_offline), this,
      {{QString::fromLatin1(zem_notify::user_pres_is_offline), !user_pres_}});
}

void TitleViewController::postSearch(const QString& text) {
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_search_user_info), nullptr,
      {{QString::fromLatin1(zem_notify::search_user_info_text), text}});
}

// Every edit is remembered and posted, including the empty text when the user deletes the last
// character.
void TitleViewController::onSearchTextChanged(const QString& text) {
  search_text_content_ = text;
  postSearch(text);
}

void TitleViewController::onSearchEditingFinished() {
  const QString text = search_field_->text();
  // Posts only a non-empty text that differs from the last edited one; the statistic is sent on
  // every finish, including a mere loss of focus.
  if (text != search_text_content_ && !text.isEmpty()) postSearch(text);
  VELAUtil::sendStatData(kStatSearch);
}

// The trimmed text is compared case-insensitively, so changing "Bob" to "bob" or adding spaces
// sends nothing.
void TitleViewController::onNickNameEditingFinished() {
  const QString text = nickname_field_->text().trimmed();
  const QString current = OwnNames().first;
  // An emptied field sends nothing and shows the nickname again.
  if (text.isEmpty()) {
    nickname_field_->setText(current);
    return;
  }
  if (text.compare(current, Qt::CaseInsensitive) != 0) {
    // The answer may come after this pane is destroyed; the guard makes the callback do nothing
    // then.
    const QPointer<TitleViewController> self(this);
    OwnInfo::current().updateInfoText(
        kOwnInfoNickname, text.toStdString(), [self, text](int32_t result) {
          if (self) self->onEditAnswered(self->nickname_field_, text, result);
        });
  }
}

void TitleViewController::onSignatureEditingFinished() {
  const QString text = signature_field_->text();
  const QPointer<TitleViewController> self(this);
  VELAUtil::updateUserSignature(text, [self, text](int32_t result) {
    if (self) self->onEditAnswered(self->signature_field_, text, result);
  });
}

void TitleViewController::onEditAnswered(QLineEdit* field, const QString& sent, int32_t result) {
  // Any other result logs, may restore the field and alerts.
  if (result == kOwnEditTaken) return;  // the stored value's change shows it
  const bool nickname = field == nickname_field_;
  ZLOG(qbase::kLogWarning, "title: the %s was not changed (%d)",
       nickname ? "nickname" : "signature", static_cast<int>(result));
  // The stored value again, unless the user has typed on meanwhile.
  if (field->text().trimmed() == sent.trimmed()) {
    if (nickname) {
      nickname_field_->setText(OwnNames().first);
      updateUserNickName();
    } else {
      signature_field_->setText(
          QString::fromStdString(OwnPresence::current().signature().value_or("")));
    }
  }
  UiPrompts::current().showAlert(
      window(), LocalizedString(nickname ? "EDIT_NOT_TAKEN_NICKNAME" : "EDIT_NOT_TAKEN_SIGNATURE"));
}

bool TitleViewController::eventFilter(QObject* watched, QEvent* event) {
  // Only Return or Enter key presses are handled; all other events pass through.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (!IsReturn(key)) return QWidget::eventFilter(watched, event);
  if (watched == search_field_) {
    // Return re-posts the current text even if unchanged, and posts nothing for an empty field;
    // the key is consumed either way.
    if (!search_field_->text().isEmpty()) postSearch(search_field_->text());
    return true;
  }
  if (watched == signature_field_ || watched == nickname_field_) {
    // Return ends the edit.
    static_cast<QWidget*>(watched)->clearFocus();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TitleViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Right-anchored with a 12 px margin, e.g. width 760 puts the history button at 718, file
  // transfer at 684, preferences at 650 and the 230-wide search field at 518.
  const int right = width() - 12;
  msglog_button_->move(right - 30, 8);
  file_trans_button_->move(right - 64, 8);
  preference_button_->move(right - 98, 8);
  search_field_->setGeometry(right - 230, 44, 230, 26);
}

void TitleViewController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background image is scaled to the whole pane on every paint.
  painter.drawPixmap(rect(), AppImage(QStringLiteral("titleBK.png")).pixmap(size(), devicePixelRatioF()));
}

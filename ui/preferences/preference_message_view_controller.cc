/*
 * Builds the message preferences pane: a read-only two-line sample, a colour menu button, a font
 * button, and an auto-reply checkbox with its text field. initMessageView loads the stored font,
 * colour and auto-reply values into the controls and rebuilds the sample. A colour from the
 * standard menu, the colour chooser or a conversation notification is set in msg_color_. It is
 * then stored by saveColor, applied to the sample's second line by updateMessageFont, which also
 * posts the change notification, and shown on the button by updateSetColorButton. A font from the
 * chooser passes through changeFont, which stores its family and size before calling
 * updateMessageFont.
 */
#include "ui/preferences/preference_message_view_controller.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>

#include "base/util/log.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/own_info.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"
#include "ui/widgets/text_fields.h"

namespace {

// Limit handed to MaxLengthFormatter for the auto-reply field in initMessageView.
constexpr int kAutoReplyMaxLength = 100;
// Used by changeFont when the chosen font has an empty family, always at kFallbackFontSize points.
const QString kFallbackFontName = QStringLiteral("Lucida Grande");
constexpr int kFallbackFontSize = 14;

// A swatch of |color| for the menu and the button face.
QIcon Swatch(const QColor& color, const QSize& size) {
  // The transparent fill keeps the pixmap's edges clear. The rectangle is drawn one pixel smaller
  // than the pixmap so its right and bottom border fit inside: a 120×14 button icon gets a
  // rectangle from (0,0) spanning 119×13. An invalid colour is painted black.
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setPen(QColor(120, 120, 120));
  painter.setBrush(color.isValid() ? color : QColor(Qt::black));
  painter.drawRect(QRect(QPoint(0, 0), size - QSize(1, 1)));
  return QIcon(pixmap);
}

// c × 255, truncated.
uint32_t Component(float c) {
  // Out-of-range values give 0 rather than being clamped. In range, 1.0 gives 255 and 0.5 gives
  // 127 (127.5 truncated).
  if (c < 0 || c > 1) return 0;
  return static_cast<uint32_t>(c * 255.0f);
}

}  // namespace

const std::vector<StandardMessageColor>& PreferenceMessageViewController::standardColors() {
  // Built once on first call; the vector's order is the menu order, and
  // onNormalColorMenuItemClicked's index refers to it. The key is the menu label when the
  // localized name is empty.
  static const std::vector<StandardMessageColor> colors = {
      {"Black", "PERFENCE_DEFAULTCOLOR_BLACK", QColor::fromRgbF(0, 0, 0)},
      {"Blue", "PERFENCE_DEFAULTCOLOR_BLUE", QColor::fromRgbF(0, 0, 1)},
      {"Brown", "PERFENCE_DEFAULTCOLOR_BROWN", QColor::fromRgbF(0.6f, 0.4f, 0.2f)},
      {"Cyan", "PERFENCE_DEFAULTCOLOR_CYAN", QColor::fromRgbF(0, 1, 1)},
      {"Green", "PERFENCE_DEFAULTCOLOR_GREEN", QColor::fromRgbF(0, 1, 0)},
      {"Magenta", "PERFENCE_DEFAULTCOLOR_MAGENTA", QColor::fromRgbF(1, 0, 1)},
      {"Orange", "PERFENCE_DEFAULTCOLOR_ORANGE", QColor::fromRgbF(1, 0.5f, 0)},
      {"Purple", "PERFENCE_DEFAULTCOLOR_PURPLE", QColor::fromRgbF(0.5f, 0, 0.5f)},
      {"Red", "PERFENCE_DEFAULTCOLOR_RED", QColor::fromRgbF(1, 0, 0)},
      {"Yellow", "PERFENCE_DEFAULTCOLOR_YELLOW", QColor::fromRgbF(1, 1, 0)},
      {"White", "PERFENCE_DEFAULTCOLOR_WHITE", QColor::fromRgbF(1, 1, 1)},
  };
  return colors;
}

PreferenceMessageViewController::PreferenceMessageViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreferenceMessageViewController"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 12, 24, 10);
  grid->setVerticalSpacing(8);

  // Block 1 of this document is the user's message; sampleColor, sampleFont and updateMessageFont
  // all rely on that.
  sample_ = new QTextEdit(this);
  sample_->setObjectName(QStringLiteral("messageViewShowFontAndColorTextView"));
  sample_->setReadOnly(true);
  sample_->setFocusPolicy(Qt::NoFocus);
  sample_->setFixedHeight(64);
  sample_->setAccessibleName(LocalizedString("PREFERENCE_MESSAGE_SAMPLE_NAME"));
  grid->addWidget(sample_, 0, 0, 1, 3);

  auto* color_label = new QLabel(LocalizedString("PREFERENCE_MESSAGE_COLOR_LABEL"), this);
  color_button_ = new QToolButton(this);
  color_button_->setObjectName(QStringLiteral("messageViewSetColorPopupButton"));
  color_button_->setAccessibleName(LocalizedString("PREFERENCE_MESSAGE_COLOR_NAME"));
  color_button_->setPopupMode(QToolButton::InstantPopup);
  color_button_->setIconSize(QSize(120, 14));
  color_button_->setFocusPolicy(Qt::StrongFocus);
  // The menu is parented to the button and refilled each time it is about to show.
  color_menu_ = new QMenu(color_button_);
  color_button_->setMenu(color_menu_);
  color_label->setBuddy(color_button_);
  connect(color_menu_, &QMenu::aboutToShow, this, [this] { onColorMenuAboutToShow(); });

  font_button_ = new QPushButton(LocalizedString("PREFERENCE_MESSAGE_FONT_BUTTON"), this);
  font_button_->setObjectName(QStringLiteral("messageViewSetFontButton"));
  connect(font_button_, &QPushButton::clicked, this, [this] { onSetFontButtonClicked(); });
  auto* row = new QHBoxLayout();
  row->addWidget(color_label);
  row->addWidget(color_button_);
  row->addSpacing(16);
  row->addWidget(font_button_);
  row->addStretch(1);
  grid->addLayout(row, 1, 0, 1, 3);

  auto_reply_ = new QCheckBox(LocalizedString("PREFERENCE_MESSAGE_AUTOREPLY"), this);
  auto_reply_->setObjectName(QStringLiteral("messageViewAutoReplyButton"));
  grid->addWidget(auto_reply_, 2, 0, 1, 3);
  // clicked, unlike toggled, is not emitted by setChecked, so loading the stored switch in
  // initMessageView writes nothing back.
  connect(auto_reply_, &QCheckBox::clicked, this, [this] { onAutoReplyButtonClicked(); });
  auto_reply_text_ = new QLineEdit(this);
  auto_reply_text_->setObjectName(QStringLiteral("messageViewAutoReplyContentTextField"));
  auto_reply_text_->setAccessibleName(LocalizedString("PREFERENCE_MESSAGE_AUTOREPLY_TEXT_NAME"));
  grid->addWidget(auto_reply_text_, 3, 0, 1, 3);
  grid->setRowStretch(4, 1);
  // textEdited fires only for user edits, so the setText in initMessageView does not store
  // anything.
  connect(auto_reply_text_, &QLineEdit::textEdited, this,
          [this](const QString& text) { onAutoReplyEdited(text); });
  // Return only drops focus; the text was already stored on each edit.
  connect(auto_reply_text_, &QLineEdit::returnPressed, this, [this] { auto_reply_text_->clearFocus(); });

  setTabOrder(color_button_, font_button_);
  setTabOrder(font_button_, auto_reply_);
  setTabOrder(auto_reply_, auto_reply_text_);

  // A conversation's font-and-colour update makes the pane re-read the stored colour and pass it
  // through updateByChangeColor. That stores it again, recolours the sample and posts the change
  // notification. With no stored colour nothing happens.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_update_font_and_color_by_session), nullptr,
      [this](const Notification&) {
        if (const std::optional<QColor> color = UserPreferences::msgColor()) updateByChangeColor(*color);
      },
      this);
}

PreferenceMessageViewController::~PreferenceMessageViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
}

void PreferenceMessageViewController::initMessageView() {
  // Set only once, because initMessageView runs again on each reload.
  if (!auto_reply_text_->validator())
    auto_reply_text_->setValidator(MaxLengthFormatter::formatterWithMaxLength(kAutoReplyMaxLength, auto_reply_text_));
  // Font: key 12 when 1..100 (else the default size, stored); key 11, or
  // "Lucida Grande" stored.
  msg_color_ = MacOSUtil::getDefaultTextColorBySelfInEditor();
  const std::optional<uint32_t> size = UserPreferences::msgFontSize();
  const std::optional<QString> name = UserPreferences::msgFontName(QLatin1String(UserPreferences::kMessagePaneFontName));
  // The font is taken only when both size and name are stored; otherwise msg_font_ and has_font_
  // keep whatever they held before.
  if (size && name) {
    msg_font_ = QFont(*name);
    msg_font_.setPointSize(static_cast<int>(*size));
    has_font_ = true;
  }
  if (const std::optional<QColor> color = UserPreferences::msgColor()) msg_color_ = *color;
  updateSetColorButton();
  initFontAndColorTextView();

  // Without a stored switch the checkbox keeps its current state, and the field follows that
  // state.
  if (const std::optional<bool> on = UserPreferences::readSwitch(PreferenceKey::AutoReply)) {
    auto_reply_->setChecked(*on);
  }
  if (const std::optional<QString> text = UserPreferences::autoReplyContent()) auto_reply_text_->setText(*text);
  enableAutoReplyField(auto_reply_->isChecked());
}

// ------------------------------------------------------------------ sample

void PreferenceMessageViewController::initFontAndColorTextView() {
  // Rebuilds both blocks. The header uses the editor's default font and colour; the body uses
  // msg_color_ and, when has_font_, msg_font_, otherwise the document's default font.
  sample_->clear();
  QTextCursor cursor(sample_->document());
  QTextCharFormat header;
  header.setForeground(MacOSUtil::getDefaultTextColorBySelfInEditor());
  header.setFont(MacOSUtil::getDefaultTextFontInEditor());
  QString first;
  const std::optional<OwnProfile> me = OwnInfo::current().read();
  // With a profile that has a user id, the header is the show name plus the example time;
  // otherwise it is the localized first line.
  if (me && !me->user_id.empty()) {
    first = QStringLiteral("%1  %2").arg(QString::fromStdString(me->show_name),
                                         LocalizedString("PREFERENCE_MESSAGE_EXAMPLE_TIME"));
  } else {
    first = LocalizedString("PREFERENCE_MESSAGE_FIRSTLINE");
  }
  cursor.insertText(first, header);
  QTextBlockFormat block;
  // Starts block 1, the body line that the readers below look up by number.
  cursor.insertBlock(block, header);
  QTextCharFormat body;
  body.setForeground(msg_color_);
  if (has_font_) body.setFont(msg_font_);
  cursor.insertText(LocalizedString("PREFERENCE_MESSAGE_SECONDLINE"), body);
}

QColor PreferenceMessageViewController::sampleColor() const {
  const QTextBlock second = sample_->document()->findBlockByNumber(1);
  // No second block, or an empty one, gives an invalid QColor. Otherwise the colour of the block's
  // first fragment only is returned.
  if (!second.isValid() || second.begin().atEnd()) return QColor();
  return second.begin().fragment().charFormat().foreground().color();
}

QFont PreferenceMessageViewController::sampleFont() const {
  const QTextBlock second = sample_->document()->findBlockByNumber(1);
  // Same lookup as sampleColor; a missing or empty second block gives a default QFont.
  if (!second.isValid() || second.begin().atEnd()) return QFont();
  return second.begin().fragment().charFormat().font();
}

void PreferenceMessageViewController::updateMessageFont() {
  // Without a colour or a known font, nothing is recoloured and no notification is posted, even
  // though callers have already stored the colour.
  if (!msg_color_.isValid()) {
    ZLOG(qbase::kLogError, "msgColor is nil in updateMessageFont");
    return;
  }
  if (!has_font_) {
    ZLOG(qbase::kLogError, "msgFont is nil in updateMessageFont");
    return;
  }
  const QTextBlock second = sample_->document()->findBlockByNumber(1);
  if (second.isValid()) {
    QTextCursor cursor(second);
    // Selects the whole of block 1 so the new format replaces every fragment in it.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat body;
    body.setForeground(msg_color_);
    body.setFont(msg_font_);
    cursor.setCharFormat(body);
  }
  // Posted only after the sample has been updated.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notificaiton_change_message_font_and_color));
}

// ------------------------------------------------------------------ colour

void PreferenceMessageViewController::saveColor() {
  // Stored as 0–255 channels: orange (1, 0.5, 0, 1) is written as 255, 127, 0, 255.
  UserPreferences::writeNumber(PreferenceKey::MsgColorRed, Component(msg_color_.redF()));
  UserPreferences::writeNumber(PreferenceKey::MsgColorGreen, Component(msg_color_.greenF()));
  UserPreferences::writeNumber(PreferenceKey::MsgColorBlue, Component(msg_color_.blueF()));
  UserPreferences::writeNumber(PreferenceKey::MsgColorAlpha, Component(msg_color_.alphaF()));
}

void PreferenceMessageViewController::updateSetColorButton() {
  color_button_->setIcon(Swatch(msg_color_, color_button_->iconSize()));
  color_button_->setText(QString());
  // An invalid colour gets no tool tip; its swatch is drawn black.
  color_button_->setToolTip(msg_color_.isValid() ? msg_color_.name(QColor::HexRgb) : QString());
}

void PreferenceMessageViewController::onColorMenuAboutToShow() {
  // Clearing removes the actions and connections from the previous show. Each new action captures
  // its index into standardColors.
  color_menu_->clear();
  const auto& colors = standardColors();
  for (size_t i = 0; i < colors.size(); ++i) {
    const QString name = LocalizedString(colors[i].name_key);
    QAction* action = color_menu_->addAction(Swatch(colors[i].color, QSize(40, 10)),
                                             name.isEmpty() ? QLatin1String(colors[i].key) : name);
    const int index = static_cast<int>(i);
    connect(action, &QAction::triggered, this, [this, index] { onNormalColorMenuItemClicked(index); });
  }
  if (!color_menu_->isEmpty()) color_menu_->addSeparator();
  QAction* other = color_menu_->addAction(LocalizedString("PREFERENCE_MESSAGE_OTHERCOLOR"));
  connect(other, &QAction::triggered, this, [this] { onOtherColorMenuItemClicked(); });
}

void PreferenceMessageViewController::onNormalColorMenuItemClicked(int index) {
  const auto& colors = standardColors();
  // An index outside the standard list is ignored.
  if (index < 0 || static_cast<size_t>(index) >= colors.size()) return;
  msg_color_ = colors[static_cast<size_t>(index)].color;
  saveColor();
  updateMessageFont();
  updateSetColorButton();
}

void PreferenceMessageViewController::onOtherColorMenuItemClicked() {
  QPointer<PreferenceMessageViewController> self(this);
  // The QPointer makes a callback that runs after the pane is destroyed do nothing.
  UiPrompts::current().chooseColor(window(), msg_color_, [self](const QColor& color) {
    if (self) self->updateByChangeColor(color);
  });
}

void PreferenceMessageViewController::updateByChangeColor(const QColor& color) {
  if (!color.isValid()) {
    // The current colour stays; with none, black is shown and nothing stored.
    if (!msg_color_.isValid()) {
      msg_color_ = QColor(Qt::black);
      updateSetColorButton();
    }
    return;
  }
  // Converted to the RGB spec before it is stored and applied.
  msg_color_ = color.toRgb();
  saveColor();
  updateMessageFont();
  updateSetColorButton();
}

// -------------------------------------------------------------------- font

void PreferenceMessageViewController::onSetFontButtonClicked() {
  QPointer<PreferenceMessageViewController> self(this);
  // The chooser starts from the current font or, with none known, the editor's default.
  const QFont initial = has_font_ ? msg_font_ : MacOSUtil::getDefaultTextFontInEditor();
  UiPrompts::current().chooseFont(window(), initial, [self](const QFont& font) {
    if (self) self->changeFont(font);
  });
}

void PreferenceMessageViewController::changeFont(const QFont& font) {
  QFont chosen = font;
  // An empty family is replaced by the fallback font and still applied.
  if (chosen.family().isEmpty()) {
    ZLOG(qbase::kLogError, "msgFont is nil in changeFont");
    chosen = QFont(kFallbackFontName);
    chosen.setPointSize(kFallbackFontSize);
  }
  // Without a core the chosen font is dropped: nothing is stored and msg_font_ is unchanged.
  if (!CoreSession::current().hasCore()) {
    ZLOG(qbase::kLogError, "vela is nil in changeFont");
    return;
  }
  msg_font_ = chosen;
  has_font_ = true;
  UserPreferences::writeText(PreferenceKey::MsgFontName, chosen.family());
  int size = chosen.pointSize();
  // pointSize() returns -1 for a pixel-sized font; the default font size is then stored in its
  // place.
  if (size < 1) size = MacOSUtil::getDefaultFontSize();
  msg_font_.setPointSize(size);
  UserPreferences::writeNumber(PreferenceKey::MsgFontSize, static_cast<uint32_t>(size));
  updateMessageFont();
}

// -------------------------------------------------------------- auto-reply

void PreferenceMessageViewController::enableAutoReplyField(bool on) {
  // Both read-only and disabled while auto-reply is off.
  auto_reply_text_->setReadOnly(!on);
  auto_reply_text_->setEnabled(on);
}

void PreferenceMessageViewController::onAutoReplyButtonClicked() {
  const bool on = auto_reply_->isChecked();
  UserPreferences::writeSwitch(PreferenceKey::AutoReply, on);
  enableAutoReplyField(on);
}

// Runs on every user keystroke, so each edit writes the preference.
void PreferenceMessageViewController::onAutoReplyEdited(const QString& text) {
  // An empty answer stores the default text; the field stays as typed.
  UserPreferences::writeText(PreferenceKey::AutoReplyContent,
                             text.isEmpty() ? LocalizedString("PREFERENCE_AUTOREPLY_CONTENT") : text);
}

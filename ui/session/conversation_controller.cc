#include "ui/session/conversation_controller.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "ui/bridge/core_session.h"
#include "ui/bridge/session_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/platform/clock.h"
#include "ui/session/conversation_view.h"
#include "ui/session/message_font.h"
#include "ui/session/transcript_writer.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr uint32_t kPresenceOffline = 0;

using zem_text::Std;

// The history's message type of a session type (0 counts every type).
uint32_t LogType(int session_type) {
  const int type = VELAUtil::GetMsgTypeBySessionType(session_type);
  return type < 0 ? 0u : static_cast<uint32_t>(type);
}

// Writes one colour component (0..1, |fallback| outside 0..256) as 0..255.
void SaveColorParam(double value, uint32_t key, double fallback) {
  if (value <= 0 || value > 256) value = fallback;
  UserPreferences::writeNumber(key, static_cast<uint32_t>(value * 255));
}

// The length of the markup of an emoticon or picture at |text|[at]: an
// opening tag of one ("[emts]", "[emtc]", "[pic]", in any letter case) up
// to its closing tag, within |end| and at most 512 bytes (the view draws
// longer markup as text); 0 when none starts there.
size_t PictureMarkupLength(const std::string& text, size_t at, size_t end) {
  constexpr size_t kMaxMarkup = 512;
  if (text[at] != '[') return 0;
  auto tag_at = [&](size_t i, std::string_view tag) {
    if (i + tag.size() > end) return false;
    for (size_t k = 0; k < tag.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(text[i + k])) != tag[k]) return false;
    return true;
  };
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"[emts]", "[/emts]"}, {"[emtc]", "[/emtc]"}, {"[pic]", "[/pic]"}};
  for (const auto& [open, close] : kTags) {
    if (!tag_at(at, open)) continue;
    const size_t last = std::min(end, at + kMaxMarkup);
    for (size_t i = at + open.size(); i + close.size() <= last; ++i)
      if (text[i] == '[' && tag_at(i, close)) return i + close.size() - at;
    return 0;
  }
  return 0;
}

// The code point of the UTF-8 sequence at |text|[at] (before |end|) and its
// length; a byte that starts no whole sequence stands for itself.
char32_t CodePointAt(const std::string& text, size_t at, size_t end, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const size_t n = lead < 0x80 ? 1
                   : (lead & 0xE0) == 0xC0 ? 2
                   : (lead & 0xF0) == 0xE0 ? 3
                   : (lead & 0xF8) == 0xF0 ? 4
                                           : 0;
  *length = 1;
  if (n == 0 || at + n > end) return lead;
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return lead;
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  *length = n;
  return c;
}

void AnnounceFontAndColor() {
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(zem_notify::vela_notification_update_font_and_color_by_session));
}

}  // namespace

ConversationController::ConversationController(ConversationPage& page, ConversationView& view)
    : page_(page), view_(view) {}

ConversationController::~ConversationController() = default;

// ---- Loading ----

// A sent message is never shown cut: the view shows as much of one body as
// the input lets a user write.
static_assert(TranscriptWriter::kMaxShownCharacters == ConversationController::kMaxInputLength);

void ConversationController::load() {
  unread_timer_.reset();
  unread_.reset();
  read_unshown_.clear();
  // The last load's head read, if not begun, is not made; one under way
  // answers nobody.
  heads_token_ = std::make_shared<int>(0);
  heads_asked_.clear();
  waiting_for_heads_ = false;
  slice_cost_ = kMinUnreadSliceCost;
  read_pending_ = false;
  ChatHistory& history = ChatHistory::current();
  const std::string id = Std(session_id_);
  const uint32_t log_type = LogType(session_type_);
  const int unread = static_cast<int>(history.unreadCount(id, log_type));
  uint32_t unread_type = 0;
  if (session_type_ == kSessionPerson) unread_type = kHistoryTypeChat;
  if (session_type_ == kSessionTeam) unread_type = kHistoryTypeTeam;
  // The newest read rows, wherever they lie among the unread ones (a file
  // accepted after offline messages arrived is read and newer than they
  // are): the newest kShownAtOpen rows hold at most |unread| unread ones,
  // so at least |want| read ones when there are that many. Their unread
  // rows are shown from the same read (each row is read once: a row of
  // megabytes costs a read of its whole length); the slices below bring
  // the older unread ones.
  std::vector<HistoryRecord> newest;  // newest first
  int64_t unread_below = std::numeric_limits<int64_t>::max();
  if (unread < kShownAtOpen) {
    const size_t want = static_cast<size_t>(kShownAtOpen - unread);
    std::vector<HistoryRecord> window = history.newest(id, log_type, kShownAtOpen);
    if (!window.empty()) unread_below = window.back().serial;
    size_t read_rows = 0;
    for (HistoryRecord& row : window) {
      if (row.read) {
        if (read_rows == want) continue;
        ++read_rows;
      } else if (unread_type == 0 || row.msg_type != unread_type) {
        continue;  // not of the kind the slices read either
      }
      newest.push_back(std::move(row));
    }
  }
  if (unread_type == 0) {
    // All at once, but for a long row whose head is still to be read and
    // the rows older than it, which come with its head.
    read_unshown_ = std::move(newest);
    size_t cost = 0;
    const std::vector<HistoryRecord> shown = takeUnread(std::numeric_limits<size_t>::max(), &cost);
    if (!shown.empty()) page_.showRowsBelow(shown);
    askPendingHeads();
    waiting_for_heads_ = !read_unshown_.empty();
    return;
  }
  // The first slice is read in two steps, the second only while the rows
  // read are cheap (reading a long row costs about what drawing it does);
  // the older slices start small and grow to the budget.
  unread_ = std::make_unique<UnreadSlices>(history, id, unread_type, kMinUnreadSlice,
                                           kFirstUnreadSlice - kMinUnreadSlice, unread_below);
  std::vector<HistoryRecord> rows = unread_->next();  // newest first, older than |newest|
  size_t read_cost = 0;
  for (const std::vector<HistoryRecord>* read : {&newest, &rows})
    for (const HistoryRecord& row : *read) read_cost += RowCost(row);
  if (!unread_->done() && read_cost < kFirstUnreadSliceCost) {
    std::vector<HistoryRecord> more = unread_->next();
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  unread_->setSlice(kMinUnreadSlice);
  read_pending_ = !rows.empty() || std::any_of(newest.begin(), newest.end(),
                                               [](const HistoryRecord& r) { return !r.read; });
  // One list, newest first; what the first slice's cost leaves waits.
  rows.insert(rows.begin(), std::make_move_iterator(newest.begin()),
              std::make_move_iterator(newest.end()));
  read_unshown_ = std::move(rows);
  askPendingHeads();
  size_t cost = 0;
  const std::vector<HistoryRecord> shown = takeUnread(kFirstUnreadSliceCost, &cost);
  if (!shown.empty()) page_.showRowsBelow(shown);
  if (read_unshown_.empty() && unread_->done()) {
    finishUnread();
    return;
  }
  if (read_unshown_.front().head_pending) {
    waiting_for_heads_ = true;
    return;
  }
  // A timer, not a posted call: posted calls made while posted events are
  // handled may run in the same turn, so slices would follow each other
  // with no paint or input between them.
  unread_timer_ = Clock::current().startSingleShot(0, [this] { readNextUnreadSlice(); });
}

size_t ConversationController::RowCost(const HistoryRecord& row) {
  constexpr size_t kShown = TranscriptWriter::kMaxShownCharacters;
  // The header's name as far as it is shown, beyond what the row's own
  // share covers.
  const size_t name = std::min<size_t>(TranscriptWriter::senderName(row.msg_from).size(),
                                       kMaxShownNameCharacters);
  const size_t name_cost = name > kRowCost ? name - kRowCost : 0;
  if (row.head_pending) return kRowCost + name_cost + kShown;  // a long body, as far as it is shown
  const std::string& body = row.msg_body;
  // What the view shows of the body, near enough: its characters up to
  // kShown ("\r\n" one) and the line breaks among them, and apart from
  // them each emoticon and picture up to the most one body shows, all
  // within the head it reads.
  const size_t end = std::min(body.size(), TranscriptWriter::kMaxShownBodyBytes);
  size_t characters = 0, breaks = 0, pictures = 0;
  for (size_t i = 0; i < end && characters < kShown;) {
    if (const size_t markup = PictureMarkupLength(body, i, end)) {
      if (pictures == static_cast<size_t>(TranscriptWriter::kMaxShownPictures)) break;  // cut there
      ++pictures;
      i += markup;
      continue;
    }
    size_t length = 1;
    const char32_t c = CodePointAt(body, i, end, &length);
    if (c == U'\r' && i + 1 < end && body[i + 1] == '\n') length = 2;
    if (TranscriptWriter::isLineBreak(c)) ++breaks;
    ++characters;
    i += length;
  }
  return kRowCost + name_cost + std::min(body.size(), kShown) + breaks + pictures * kPictureCost;
}

size_t ConversationController::NextUnreadSlice(size_t cost, int64_t took_ns) {
  if (cost == 0) return kMinUnreadSliceCost;
  const double per_unit_ms = static_cast<double>(took_ns) / 1e6 / static_cast<double>(cost);
  const double fit = per_unit_ms > 0 ? kUnreadSliceBudgetMs / per_unit_ms : double{kUnreadSliceCost};
  return static_cast<size_t>(
      std::clamp(fit, double{kMinUnreadSliceCost}, double{kUnreadSliceCost}));
}

std::vector<HistoryRecord> ConversationController::takeUnread(size_t budget, size_t* cost) {
  *cost = 0;
  size_t rows = 0;
  while (rows < read_unshown_.size() && !read_unshown_[rows].head_pending) {
    const size_t row_cost = RowCost(read_unshown_[rows]);
    if (rows > 0 && *cost + row_cost > budget) break;
    *cost += row_cost;
    ++rows;
  }
  std::vector<HistoryRecord> taken(std::make_move_iterator(read_unshown_.begin()),
                                   std::make_move_iterator(read_unshown_.begin() + rows));
  read_unshown_.erase(read_unshown_.begin(), read_unshown_.begin() + rows);
  std::reverse(taken.begin(), taken.end());
  return taken;
}

void ConversationController::readNextUnreadSlice() {
  if (!unread_ && read_unshown_.empty()) return;
  QElapsedTimer took;
  took.start();
  if (read_unshown_.empty()) {
    read_unshown_ = unread_->next();
    askPendingHeads();
  }
  size_t cost = 0;
  const std::vector<HistoryRecord> rows = takeUnread(slice_cost_, &cost);
  if (!rows.empty()) {
    page_.showRowsAbove(rows);
    slice_cost_ = NextUnreadSlice(cost, took.nsecsElapsed());
    // The next read: as many rows as the next slice shows of rows like
    // these. Reading a long row costs about what drawing it does (the
    // history reads its head of up to 64 KiB through the cipher).
    const size_t row_cost = std::max<size_t>(cost / rows.size(), 1);
    if (unread_)
      unread_->setSlice(
          static_cast<int>(std::clamp<size_t>(slice_cost_ / row_cost, 1, kUnreadSlice)));
  }
  if (read_unshown_.empty() && (!unread_ || unread_->done())) {
    const bool were_unread = unread_ != nullptr;
    finishUnread();
    // The list and the counters were told when the conversation opened,
    // while these rows were still unread: both read them again now.
    if (were_unread) {
      SessionMsgHelper::notifyUpdateLeftByReadMsg(session_id_, session_type_, !view_.isHidden());
      SessionMsgHelper::notifyUpdateStatusByMsg(session_id_, session_type_);
    }
    return;
  }
  if (!read_unshown_.empty() && read_unshown_.front().head_pending) {
    waiting_for_heads_ = true;  // the heads' answer goes on
    return;
  }
  unread_timer_ = Clock::current().startSingleShot(0, [this] { readNextUnreadSlice(); });
}

void ConversationController::askPendingHeads() {
  if (!heads_asked_.empty()) return;  // one read at a time: its answer asks for the rest
  for (const HistoryRecord& row : read_unshown_)
    if (row.head_pending) heads_asked_.push_back(row.serial);
  if (heads_asked_.empty()) return;
  ChatHistory::current().readPendingHeads(
      heads_asked_, heads_token_,
      [this, token = std::weak_ptr<int>(heads_token_)](std::vector<HistoryRecord> rows) {
        if (!token.expired()) takePendingHeads(std::move(rows));
      });
}

void ConversationController::takePendingHeads(std::vector<HistoryRecord> heads) {
  const std::vector<int64_t> asked = std::move(heads_asked_);
  heads_asked_.clear();
  // Each row asked for takes its head; a row no longer there goes.
  for (auto row = read_unshown_.begin(); row != read_unshown_.end();) {
    if (!row->head_pending || std::find(asked.begin(), asked.end(), row->serial) == asked.end()) {
      ++row;
      continue;
    }
    const int64_t serial = row->serial;
    auto head = std::find_if(heads.begin(), heads.end(),
                             [serial](const HistoryRecord& h) { return h.serial == serial; });
    if (head == heads.end()) {
      row = read_unshown_.erase(row);
      continue;
    }
    *row = std::move(*head);
    row->head_pending = false;
    ++row;
  }
  askPendingHeads();
  if (!waiting_for_heads_) return;
  waiting_for_heads_ = false;
  unread_timer_ = Clock::current().startSingleShot(0, [this] { readNextUnreadSlice(); });
}

void ConversationController::finishUnread() {
  unread_.reset();
  waiting_for_heads_ = false;
  if (read_pending_) {
    read_pending_ = false;
    markRead();
  }
}

void ConversationController::markRead() {
  const std::string id = Std(session_id_);
  if (session_type_ == kSessionTeam) {
    ChatHistory::current().markRead(id, kHistoryTypeTeam);
  } else if (session_type_ == kSessionPerson) {
    ChatHistory::current().markRead(id, kHistoryTypeChat);
  }
}

void ConversationController::setAllMessagesAsRead() {
  // While older unread rows are still being read they must stay unread;
  // the load marks everything read when it is done.
  if (unread_) {
    read_pending_ = true;
    return;
  }
  markRead();
}

int64_t ConversationController::unreadCount() const {
  return ChatHistory::current().unreadCount(Std(session_id_), LogType(session_type_));
}

// ---- Sending ----

bool ConversationController::checkOnline(const char* key) {
  const std::optional<uint32_t> presence = SessionSources::current().myPresence();
  if (presence && *presence != kPresenceOffline) return true;
  page_.showAlert(LocalizedString(key));
  return false;
}

void ConversationController::send() {
  if (!checkOnline("SESSION_OFFLINE_SENDMESSAGE")) return;
  if (session_type_ == kSessionTeam &&
      !SessionSources::current().canUserSay(VELAUtil::getCurrentUserId(), session_id_)) {
    page_.showTip(LocalizedString("SESSION_SEND_TEAMMSG_BLOCKED"));
    return;
  }
  const ComposedInput input = page_.composedInput();
  if (input.exceed) {
    page_.showTip(LocalizedString("SESSION_SEND_EMOT_OR_PIC_EXCEED"));
    return;
  }
  SessionMsgHelper::sendComposedMessage(input.text, input.pictures, session_id_, session_type_,
                                        input.font, &view_);
  page_.clearInput();
  page_.setInputFontAndColor(preferenceFont(), preferenceColor());
}

void ConversationController::cutLongInput() {
  if (page_.inputLength() <= kMaxInputLength) return;
  int cut = kMaxInputLength;
  // Never half of a character outside the Basic Multilingual Plane.
  if (page_.inputCharAt(cut - 1).isHighSurrogate()) --cut;
  // The tip says the rest was cut off: only when something was. The cut
  // itself may run the length check again, which then finds nothing to cut.
  if (!page_.cutInput(cut)) return;
  page_.showTip(LocalizedString("SESSION_SEND_MSG_TOO_LONG"));
}

// ---- Input font and colour ----

QFont ConversationController::preferenceFont() const {
  if (!CoreSession::current().hasCore()) return MacOSUtil::getDefaultTextFontInEditor();
  return MessageFont::inputFont();
}

QColor ConversationController::preferenceColor() const {
  if (!CoreSession::current().hasCore()) return Qt::black;
  uint32_t alpha = MessageFont::getColorParam(PreferenceKey::MsgColorAlpha, 255);
  if (alpha < 1) alpha = 255;
  return QColor(static_cast<int>(MessageFont::getColorParam(PreferenceKey::MsgColorRed, 0)),
                static_cast<int>(MessageFont::getColorParam(PreferenceKey::MsgColorGreen, 0)),
                static_cast<int>(MessageFont::getColorParam(PreferenceKey::MsgColorBlue, 0)),
                static_cast<int>(alpha));
}

void ConversationController::applyInputFontAndColor() {
  if (!CoreSession::current().hasCore()) {
    page_.setInputFontAndColor(MacOSUtil::getDefaultTextFontInEditor(), Qt::black);
    return;
  }
  page_.setInputFontAndColor(MessageFont::inputFont(), MessageFont::inputColor());
}

void ConversationController::changeTextColor(const QColor& color) {
  if (!color.isValid()) return;
  SaveColorParam(color.redF(), PreferenceKey::MsgColorRed, 0);
  SaveColorParam(color.greenF(), PreferenceKey::MsgColorGreen, 0);
  SaveColorParam(color.blueF(), PreferenceKey::MsgColorBlue, 0);
  SaveColorParam(color.alphaF(), PreferenceKey::MsgColorAlpha, 1.0);
  page_.setInputFontAndColor(page_.inputFont(), color);
  AnnounceFontAndColor();
}

void ConversationController::changeTextFont(const QFont& font) {
  UserPreferences::writeText(PreferenceKey::MsgFontName, font.family());
  UserPreferences::writeNumber(PreferenceKey::MsgFontSize, static_cast<uint32_t>(font.pointSizeF()));
  page_.setInputFontAndColor(font, page_.inputColor());
  AnnounceFontAndColor();
}

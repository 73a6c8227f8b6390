/*
 * Serves the message-text seam from the core's message-help service and a URL scanner. parse
 * converts a UTF-8 body to wide text, has the service split it into segments, and converts each
 * segment back to UTF-8; scanUrls makes the same round trip through a scanner kept for the GUI
 * thread. current() hands out the instance given to setCurrent, else a single static core
 * instance. MessageSummary goes through current() and folds the segments into one line of text
 * plus localized tags.
 */
#include "ui/bridge/message_text.h"

#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msghelp/url_scanner.h"
#include "ui/common/localized_strings.h"

namespace {

// The front end's segment kinds are the message-text service's, value for value.
template <typename A, typename B>
constexpr bool SameKind(A a, B b) {
  // Both sides are cast to int so that enumerators of two distinct enum types can be compared in a
  // constant expression.
  return static_cast<int>(a) == static_cast<int>(b);
}
// parse copies the segment type as a plain number, so the two numberings must agree; a change on
// either side stops the build here.
static_assert(SameKind(kMsgSegmentText, kSegmentText) &&
              SameKind(kMsgSegmentSysEmoticon, kSegmentSysEmoticon) &&
              SameKind(kMsgSegmentCustomEmoticon, kSegmentCustomEmoticon) &&
              SameKind(kMsgSegmentImage, kSegmentImage) && SameKind(kMsgSegmentWmp, kSegmentWmp) &&
              SameKind(kMsgSegmentReal, kSegmentReal) && SameKind(kMsgSegmentFlash, kSegmentFlash) &&
              SameKind(kMsgSegmentPicture, kSegmentPicture) &&
              SameKind(kMsgSegmentComic, kSegmentComic) &&
              SameKind(kMsgSegmentLocalWmp, kSegmentLocalWmp) &&
              SameKind(kMsgSegmentLink, kSegmentLink));

class CoreMessageText : public MessageText {
 public:
  std::optional<std::vector<MessageSegment>> parse(const std::string& body) override {
    IMsgHelpService* help = GetService<IMsgHelpService>();
    if (!help) return std::nullopt;
    std::wstring wide;
    qbase::UTF8ToWide(body, &wide);
    std::vector<MsgSegment> segments;
    std::vector<MessageSegment> out;
    // A failed parse returns an empty list rather than nullopt, which is kept for a missing
    // service.
    if (!help->ParseMsg(wide, segments)) return out;
    for (const MsgSegment& segment : segments) {
      MessageSegment item;
      item.type = segment.type;
      qbase::WideToUTF8(segment.text, &item.text);
      out.push_back(std::move(item));
    }
    return out;
  }

  std::vector<std::string> scanUrls(const std::string& text) override {
    // One detector for the GUI thread; the core's own stays the core's.
    static UrlScanner scanner;
    std::wstring wide;
    qbase::UTF8ToWide(text, &wide);
    scanner.Scan(wide);
    std::vector<std::string> out;
    for (const std::wstring& url : scanner.GetResults()) {
      std::string utf8;
      qbase::WideToUTF8(url, &utf8);
      out.push_back(std::move(utf8));
    }
    return out;
  }
};

MessageText* g_installed = nullptr;

}  // namespace

MessageText& MessageText::current() {
  static CoreMessageText core;
  // g_installed is read on every call, so setCurrent takes effect at once, and null falls back to
  // the core instance.
  return g_installed ? *g_installed : core;
}

void MessageText::setCurrent(MessageText* text) { g_installed = text; }

QString MessageSummary(const std::string& body) {
  const std::optional<std::vector<MessageSegment>> segments = MessageText::current().parse(body);
  // Returns a null QString both without the service and for a body with no segments.
  if (!segments || segments->empty()) return QString();
  // Starts as an empty but non-null string, so a body made only of links or untagged kinds yields
  // "" rather than null.
  QString out(QLatin1String(""));
  // What stands for each kind of tagged segment; a link and the others
  // add nothing.
  static const std::pair<int, const char*> kTagKeys[] = {
      {kMsgSegmentSysEmoticon, "MESSAGE_TAG_EMOT"},
      {kMsgSegmentCustomEmoticon, "MESSAGE_TAG_EMOT"},
      {kMsgSegmentImage, "MESSAGE_TAG_PICTURE_NET"},
      {kMsgSegmentWmp, "MESSAGE_TAG_VIDIO_AUDIO"},
      {kMsgSegmentReal, "MESSAGE_TAG_VIDIO_AUDIO"},
      {kMsgSegmentFlash, "MESSAGE_TAG_FLASH"},
      {kMsgSegmentPicture, "MESSAGE_TAG_PICTURE"},
      {kMsgSegmentComic, "MESSAGE_TAG_COMIC"},
  };
  for (const MessageSegment& segment : *segments) {
    if (segment.type == kMsgSegmentText) {
      out += QString::fromStdString(segment.text);
      continue;
    }
    for (const auto& [type, key] : kTagKeys) {
      // Each segment kind appears once in the table, so a segment adds at most one tag. For
      // example, the text "hi" followed by a system emoticon and a link gives "hi" plus the
      // localized MESSAGE_TAG_EMOT text.
      if (type == segment.type) out += LocalizedString(key);
    }
  }
  return out;
}

#include "ui/bridge/message_text.h"

#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msghelp/url_scanner.h"

namespace {

// The front end's segment kinds are the message-text service's, value for value.
template <typename A, typename B>
constexpr bool SameKind(A a, B b) {
  return static_cast<int>(a) == static_cast<int>(b);
}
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
  return g_installed ? *g_installed : core;
}

void MessageText::setCurrent(MessageText* text) { g_installed = text; }

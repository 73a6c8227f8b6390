// The message-text service as the windows use it: a message body cut into
// its segments (text, emoticons, pictures, media tags, links) and the URLs
// found in a text. The real one (ui/bridge/message_text_core.cc) asks the
// service; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h).
//
// Threads: the GUI thread.
#ifndef UI_BRIDGE_MESSAGE_TEXT_H_
#define UI_BRIDGE_MESSAGE_TEXT_H_

#include <QString>

#include <optional>
#include <string>
#include <vector>

// The segment types (the same numbers as the core's).
enum MessageSegmentType : int {
  kMsgSegmentText = 1,
  kMsgSegmentSysEmoticon = 2,
  kMsgSegmentCustomEmoticon = 3,
  kMsgSegmentImage = 4,
  kMsgSegmentWmp = 5,
  kMsgSegmentReal = 6,
  kMsgSegmentFlash = 7,
  kMsgSegmentPicture = 8,
  kMsgSegmentComic = 9,
  kMsgSegmentLocalWmp = 10,
  kMsgSegmentLink = 11,
};

struct MessageSegment {
  int type = kMsgSegmentText;
  std::string text;  // UTF-8
};

class MessageText {
 public:
  virtual ~MessageText() = default;

  // The segments of a UTF-8 message body in order; nullopt without the
  // message-text service. An empty list for a body with no segments.
  virtual std::optional<std::vector<MessageSegment>> parse(const std::string& body) = 0;
  // The URLs the service's detector finds in |text| (UTF-8), in order (the
  // detector needs no core object).
  virtual std::vector<std::string> scanUrls(const std::string& text) = 0;

  // The installed one, else the core's.
  static MessageText& current();
  static void setCurrent(MessageText* text);  // not owned; null: the core's
};

// The one-line summary of a UTF-8 message body through the current one:
// its text segments as they are and a tag text for each emoticon, picture,
// media or comic segment (links and the rest add nothing); null without the
// message-text service or when the body has no segments.
QString MessageSummary(const std::string& body);

#endif  // UI_BRIDGE_MESSAGE_TEXT_H_

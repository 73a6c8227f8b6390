// What the conversation windows send through the core: text messages to a
// user, to a multi-user session or to a team (session service 50, team
// service 60), other session messages by their fields (the offline-file
// offers), and chat pictures (transfer-misc service 10014). The real one
// (ui/bridge/chat_sender_core.cc) builds the message and hands it to the
// service; tests install their own with setCurrent (ui/testing/seam_fakes.h).
//
// Every send only posts the work to the core thread and returns; nothing
// says whether the message reached the server. Without a core object or
// the service a send does nothing and answers false (0 for a team send);
// so does a send the session or team service refuses (a field too long
// for a frame).
//
// Threads: the GUI thread (the services' posting operations take any
// thread).
#ifndef UI_BRIDGE_CHAT_SENDER_H_
#define UI_BRIDGE_CHAT_SENDER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A composed text message.
struct ChatText {
  std::string body;       // message markup, UTF-8
  std::string time_text;  // local send time, "%d-%02d-%02d %02d:%02d:%02d"
  std::string font;       // message font descriptor
};

// Destination kinds of a picture (the transfer-misc service's).
inline constexpr uint32_t kPictureToChat = 3;       // id empty one-to-one, the team id for a team
inline constexpr uint32_t kPictureTypeChat = 4;     // the picture type the windows pass

class ChatSender {
 public:
  virtual ~ChatSender() = default;

  // One-to-one: a text message (type 1 with body, time text and font) to
  // |peer|.
  virtual bool sayToUser(const std::string& peer, const ChatText& text) = 0;
  // The same to the multi-user session |session_id|.
  virtual bool sayToSession(const std::string& session_id, const ChatText& text) = 0;
  // A session message made of |fields| (tag -> text) as given, to |peer|
  // (|session_id| empty) or to a session.
  virtual bool sayFields(const std::string& peer, const std::string& session_id,
                         const std::map<uint32_t, std::string>& fields) = 0;
  // A team message from the own user: takes the team's next message serial
  // (one higher with each team message of this login) and sends serial, type
  // 1, body, time text and font. The serial used; 0 when nothing was sent
  // (a refused message still takes its serial).
  virtual uint32_t sayToTeam(const std::string& team_id, const ChatText& text) = 0;
  // The members a team picture goes to (members only, not those invited or
  // asking); empty without the team service or for a team not the user's.
  virtual std::vector<std::string> teamMembers(const std::string& team_id) = 0;

  // The author name a sent message is stored with: the member's display
  // name in a team (|team_id| not empty), else the user's show name.
  // nullopt unless the user-information, team and history services are all
  // there (the record is then not stored).
  virtual std::optional<std::string> authorName(const std::string& uid,
                                                const std::string& team_id) = 0;

  // Starts (or joins) the upload of a picture and tells |recipients| where
  // to fetch it once it is up; nothing for an empty list.
  virtual bool sendImage(uint32_t kind, const std::string& target_id, uint32_t image_type,
                         const std::string& path, const std::string& md5, int64_t serial,
                         const std::vector<std::string>& recipients) = 0;
  // Asks for a picture of an incoming message into |folder|: reported at
  // once when a file with that MD5 is cached, else downloaded once the
  // sender's message is there.
  virtual bool receiveImage(const std::string& folder, const std::string& md5,
                            int64_t serial) = 0;

  // The installed sender, else the core's.
  static ChatSender& current();
  static void setCurrent(ChatSender* sender);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_CHAT_SENDER_H_

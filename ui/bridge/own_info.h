// The logged-in user's own profile as the My-information preferences pane
// shows and edits it: the user-information service (21: nickname, portrait,
// sex, birthday, the shown name), the card service (32: job title, phone,
// mobile), the signature service, presence and the enterprise directory
// (400: the employee's name and department). The real one
// (ui/bridge/own_info_core.cc) reads the services and hands the edits to
// them; tests install their own with setCurrent (ui/testing/seam_fakes.h).
//
// Sends post the work to the core thread and return at once; the service
// waits there for the server's answer and stores the change only when the
// server took it (200). |done| hears what became of it, on the GUI thread,
// so the window that sent it can show the stored value again and say so
// when it was not taken. Without a core object or the service a read
// answers nullopt and a send does nothing, answers false and never calls
// |done|.
//
// Threads: the GUI thread (the services' getters and posting operations
// take any thread).
#ifndef UI_BRIDGE_OWN_INFO_H_
#define UI_BRIDGE_OWN_INFO_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Fields of the own profile that the pane sends (service << 16 | field).
inline constexpr uint32_t kOwnInfoNickname = 0x150001;
inline constexpr uint32_t kOwnInfoPortrait = 0x150002;
inline constexpr uint32_t kOwnInfoSex = 0x150003;
inline constexpr uint32_t kOwnInfoBirthday = 0x150005;
inline constexpr uint32_t kOwnCardPhone = 0x200002;
inline constexpr uint32_t kOwnCardMobile = 0x200003;

// What became of an edit of the own data sent to the server: kOwnEditTaken
// when the server took it, else why not (408 no answer in time, 5007 the
// link closed, 5005 an unreadable answer, or the server's own code).
// Called once, on the GUI thread; may be empty.
inline constexpr int32_t kOwnEditTaken = 200;
using OwnEditDone = std::function<void(int32_t result)>;

// Everything the pane shows, UTF-8; "" or 0 for what the services lack.
struct OwnProfile {
  std::string user_id;
  std::string employee_name;  // the directory's name of the employee
  std::string show_name;      // the name the front end shows for the user
  std::string nickname;       // user-information field 1, as stored
  std::string signature;      // the current signature
  std::string birthday;       // user-information field 5, as stored
  uint32_t sex = 0;
  uint32_t portrait = 0;
  uint32_t presence = 0;      // not folded
  std::string department;     // the name of the user's department
  std::string career, phone, mobile;  // the card
};

class OwnInfo {
 public:
  virtual ~OwnInfo() = default;

  // The own profile now; nullopt without a core object.
  virtual std::optional<OwnProfile> read() = 0;
  // Asks the server for the own card again (the answer arrives as a data
  // change of the card).
  virtual bool requestCard() = 0;
  // One field of the own user information (|tag| 0x15xxxx) to the server,
  // as text or as an unsigned number.
  virtual bool updateInfoText(uint32_t tag, const std::string& text, OwnEditDone done) = 0;
  virtual bool updateInfoNumber(uint32_t tag, uint32_t value, OwnEditDone done) = 0;
  // One field of the own card (|tag| 0x20xxxx) to the server.
  virtual bool updateCard(uint32_t tag, const std::string& text, OwnEditDone done) = 0;
  // The own signature, stored only when it differs from the current one
  // (the shell's rule, VELAUtil::updateUserSignature: compared ignoring
  // case); an equal one sends nothing (true, |done| not called).
  virtual bool updateSignature(const std::string& text, OwnEditDone done) = 0;

  // The installed one, else the core's.
  static OwnInfo& current();
  static void setCurrent(OwnInfo* info);  // not owned; null: the core's
};

// For the cores of the seams that send an edit and hear its answer (this
// one, OwnPresence, TeamInfoCore, ContactCardSource): hands |result| to
// |done| (when set) on the GUI thread. Any thread; never blocks.
void AnswerEdit(const std::function<void(int32_t result)>& done, int32_t result);

#endif  // UI_BRIDGE_OWN_INFO_H_

// The session service's receive callback: a one-to-one message is stored in
// the message history (1004) and then announced with its history serial as
// "vela_notification_session_msg"; an offline-file offer (kind 9) goes to
// the file-transfer window as "vela_notification_offline_file" without being
// stored; a message of a multi-user session makes the client leave that
// session (this front end takes no part in them).
//
// Messages are stored in batches: those taken in while the core thread is
// busy are stored together (one transaction, at most 200 rows) by a task
// posted after the first of them, then announced in arrival order. With
// more waiting, the task posts itself again behind what the core thread
// was given meanwhile, so other work waits behind one batch at most. A
// message taken in while the core stops is stored before the history
// closes: every message the session service acknowledged is kept.
//
// Threads: OnSessionMsgReceived and ProcessSessionMsg run on the core
// thread (the session service calls the callback there). The notifications
// reach the GUI thread through PerformOnMainThread.
// RegisterSessionMsgCallback may be called from any thread.
#ifndef UI_BRIDGE_SESSION_BRIDGE_H_
#define UI_BRIDGE_SESSION_BRIDGE_H_

#include <cstdint>
#include <string>

class IAsynCallbackParam;
class Property;

// The receive callback (a SessionReceiveMsgParam). A chat message is taken
// in here and stored and announced by the batch's task.
void OnSessionMsgReceived(IAsynCallbackParam* param);

// Stores one received message in the history as unread and writes the
// serial the insert gave it to |serial| (0 after a failed insert). False,
// with |serial| untouched, when the history, user-information or session
// service is missing, so nothing was stored.
bool ProcessSessionMsg(const std::string& sender, const std::string& session_id,
                       const Property& message, int64_t* serial);

// What the right pane does when it starts listening: OnSessionMsgReceived
// becomes the session service's receive callback. False without the
// service.
bool RegisterSessionMsgCallback();

#endif  // UI_BRIDGE_SESSION_BRIDGE_H_

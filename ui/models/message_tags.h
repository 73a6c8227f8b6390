// Fixed texts that message bodies and history rows carry between clients
// and between the writers and readers of this one. They are data, the same
// in every language: a window shows its own localised text in their place
// and never compares a body with a localised text.
//
// Threads: any (constants).
#ifndef UI_MODELS_MESSAGE_TAGS_H_
#define UI_MODELS_MESSAGE_TAGS_H_

namespace message_tags {

// A whole message body that asks the peer's window to shake.
inline constexpr char kShake[] = "[shake]";
// What the session bridge puts in front of a company broadcast it keeps as
// a chat message; the message view shows such a body as a notice.
inline constexpr char kBroadcastPrefix[] = "[Broadcast] ";
// Part of the file name of a file-transfer row that records a refused
// offline file; the message view leaves such rows out.
inline constexpr char kRefusedOfflineFile[] = "[refused offline file]";

// The bundled pictures shown for a chat picture still arriving and for one
// that failed or is missing.
inline constexpr char kPictureLoading[] = "TransMisc.gif";
inline constexpr char kPictureFailed[] = "TransMisc_Fail.png";

}  // namespace message_tags

#endif  // UI_MODELS_MESSAGE_TAGS_H_

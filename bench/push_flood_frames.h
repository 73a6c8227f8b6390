// The push floods of bench/push_flood_bench.cc (zem-cli's core) and
// bench/ui/link_push_flood_bench.cc (the desktop app's path): 40 pushes of
// one kind, one per user id, each a compressed frame as a hostile server
// sends it, carrying 16 MB of fields no client reads (250 of 65,500 bytes,
// under the 16 MiB frame bound; about 17 KB on the wire), or, as the
// baseline, the same pushes without them (a few dozen bytes each).
//
//   presence     10/102 for user i: state online, client kind 4
//   signatures   24/101 for user i: signature 0 with its flag and text, the
//                setting; the fields spread over the row and the setting
//   invitations  50/2 from user i: session "flood-session-i"; the client
//                joins each (50/6), answered by FloodAnswerer with bob as
//                the only other member
//   commands     50/8 from bob: a text message "flood i"; half the fields
//                in its bag, the other 8 MB as the bytes after it
//
// What the client keeps of the fields is the subject: the baseline is the
// same flood without them, in the same run.
#ifndef BENCH_PUSH_FLOOD_FRAMES_H_
#define BENCH_PUSH_FLOOD_FRAMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "bench/message_flood_frames.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/signatures/signatures_service.h"
#include "tools/standin/wire.h"

namespace zem_bench {

enum class PushKind { kPresence = 0, kSignatures = 1, kInvitations = 2, kCommands = 3 };
inline constexpr const char* kPushKindNames[] = {"presence", "signatures", "invitations", "commands"};
inline constexpr size_t kPushes = 40;

inline std::string PushUser(size_t i) { return "flood" + std::to_string(i) + "@demo.zem"; }
inline std::string PushSession(size_t i) { return "flood-session-" + std::to_string(i); }

// |count| fields of kFloodFieldBytes under tags no client reads, from |first|.
inline void AddUnreadFields(Property* bag, uint32_t first, size_t count) {
  const std::string filler(kFloodFieldBytes, 'u');
  for (uint32_t f = 0; f < count; ++f) bag->SetString(first + f, filler);
}

// Push |i| of |kind|, its body compressed as the server sends it.
inline standin::Frame PushFrame(PushKind kind, size_t i, bool large) {
  standin::Frame frame;
  std::string body;
  const std::string user = PushUser(i);
  switch (kind) {
    case PushKind::kPresence: {
      frame.service = kServicePres;
      frame.command = kPresCmdChanged;
      frame.key = user;
      Property row;
      row.SetUint32(kPresState, 1);
      row.SetUint32(kPresClientKind, 4);
      if (large) AddUnreadFields(&row, MakeTag(kServicePres, 1000), kFloodFields);
      body = zem_test::Marshal(row);
      break;
    }
    case PushKind::kSignatures: {
      frame.service = kServiceUSign;
      frame.command = kUSignCmdChanged;
      Property sign;
      sign.SetString(kUSignFlag, "1");
      sign.SetString(kUSignText, "signature " + std::to_string(i));
      Property setting;
      setting.SetString(kUSignMode, "0");
      if (large) {
        AddUnreadFields(&sign, 100, kFloodFields / 2);
        AddUnreadFields(&setting, 100, kFloodFields - kFloodFields / 2);
      }
      USignUpdateBroadcast push;
      push.user_id_ = user;
      push.time_tag_ = static_cast<uint32_t>(i + 1);
      push.has_data_ = true;
      push.data_.signatures_.SetProperty("0", sign);
      push.data_.setting_ = setting;
      body = zem_test::Marshal(push);
      break;
    }
    case PushKind::kInvitations: {
      frame.service = kServiceSession;
      frame.command = kSessionCmdInvite;
      frame.key = user;
      Property bag;
      bag.SetInt32(0, 0);
      if (large) AddUnreadFields(&bag, MakeTag(kServiceSession, 1000), kFloodFields);
      body = zem_test::Marshal(SessionMsgRequest(PushSession(i), bag));
      break;
    }
    case PushKind::kCommands: {
      frame.service = kServiceSession;
      frame.command = kSessionCmdPropertyMsg;
      frame.key = kFloodSender;
      Property m;
      m.SetUint32(kMsgTagType, kMsgTypeText);
      m.SetString(kMsgTagText, "flood " + std::to_string(i));
      m.SetString(kMsgTagTime, "2024-05-01 10:00:00");
      if (large) AddUnreadFields(&m, MakeTag(kServiceSession, 1000), kFloodFields / 2);
      body = zem_test::Marshal(m);
      if (large) body += std::string((kFloodFields - kFloodFields / 2) * kFloodFieldBytes, 't');
      break;
    }
  }
  standin::Writer(&frame.body).U32(static_cast<uint32_t>(body.size())).Raw(FloodCompressed(body));
  frame.flags = standin::kFlagCompressed;
  return frame;
}

// The whole flood of |kind|, made once.
inline const std::vector<standin::Frame>& PushFrames(PushKind kind, bool large) {
  static std::vector<standin::Frame> made[4][2];
  std::vector<standin::Frame>& frames = made[static_cast<int>(kind)][large ? 1 : 0];
  if (frames.empty())
    for (size_t i = 0; i < kPushes; ++i) frames.push_back(PushFrame(kind, i, large));
  return frames;
}

// The server's side of the invitations: a join (50/6) is answered with its
// session and bob as the other member; other requests are not answered.
inline bool FloodAnswerer(const standin::Frame& request, standin::Frame* answer) {
  if (request.service != kServiceSession || request.command != kSessionCmdJoin) return false;
  standin::Reader r(request.body);
  std::string session;
  if (!r.VarStr(&session)) return false;
  answer->service = kServiceSession;
  answer->command = kSessionCmdJoin;
  standin::Writer w(&answer->body);
  w.VarStr(session);
  w.U32(1);
  w.VarStr(kFloodSender);
  w.U32(0);
  return true;
}

}  // namespace zem_bench

#endif  // BENCH_PUSH_FLOOD_FRAMES_H_

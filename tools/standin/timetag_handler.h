// The time-tag sync (service 11) on the stand-in's link server.
//
//   11/5 {varstr org id; u32 n; n x (varstr category, u32 tag)}
//        answered {u32 current tag}; then, for each category the request
//        names, the rows stamped after the client's tag are pushed to the
//        service that owns the category, in frames whose body is at most
//        1 MiB (a category with nothing new gets no frame):
//          present      10/200  map: user -> {P.1, P.19} of everyone online
//                               (always whole, whatever the tag)
//          departments  400/200 map: department id -> row
//          employees    400/201 map: account -> row
//          enterprise   400/300 the enterprise record
//          fclist       401/200 {varstr user, u32 tag, map: contact -> row}
//                               (a removed contact: FC.6 = 0)
//          fdlist       402/200 {varstr user, u32 tag, map: department -> row}
//                               (a removed favourite: FD.4 = 0)
//          uinfo        21/200  {varstr user, u32 tag, map: user -> row}
//          ucard        32/200  {varstr user, u32 tag, map: user -> card}
//          uconf        22/200  {varstr user, u32 tag, property: the configuration}
//          ugroup       25/200  {varstr user, u32 tag, property: group id -> name}
//          usign        24/200  {varstr user, u32 tag, u32 n, n x (varstr user,
//                               32-bit-length string: map signatures + setting)}
//        Frames of one category but the last carry the client's own tag, so
//        a client cut off half-way asks again for the rest.
//   11/3 {varstr team id}, 11/6 {u32 n, ...}: answered {u32 current tag}.
// Handlers run on the link server's loop thread.
#ifndef TOOLS_STANDIN_TIMETAG_HANDLER_H_
#define TOOLS_STANDIN_TIMETAG_HANDLER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

class CompanyData;
class LinkServer;
class PresenceBook;

constexpr uint16_t kServiceTimetag = 11;
constexpr uint16_t kCmdSyncByTid = 3;
constexpr uint16_t kCmdSyncByOrg = 5;
constexpr uint16_t kCmdSyncByUid = 6;
constexpr size_t kSyncFrameBodyMax = 1u << 20;

// The frames a sync of |category| from |since| brings |user| (exposed for
// tests and benchmarks; the handler pushes them).
std::vector<Frame> BuildSyncFrames(const CompanyData& data, const PresenceBook& presence,
                                   const std::string& user, const std::string& category,
                                   uint32_t since);

void InstallTimetagHandlers(LinkServer* server, CompanyData* data, PresenceBook* presence);

}  // namespace standin

#endif  // TOOLS_STANDIN_TIMETAG_HANDLER_H_

/*
 * Turns each sync category a client names into frames pushed on its connection, and registers the
 * service 11 handlers on the link server. BuildSyncFrames takes rows from CompanyData or
 * PresenceBook by category. Map-shaped rows go through MapFrames, which cuts them into bodies
 * under kSyncFrameBodyMax; configuration, groups and the enterprise record get one whole frame;
 * signatures are packed by their own loop. The 11/5 handler parses the request, replies with the
 * current tag first, and queues the pushes for every category with AfterReply, stopping at the
 * first push that fails.
 */
#include "tools/standin/timetag_handler.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "tools/standin/company_data.h"
#include "tools/standin/link_server.h"
#include "tools/standin/log.h"
#include "tools/standin/presence.h"

namespace standin {

namespace {

constexpr uint16_t kServiceUserInfo = 21;
constexpr uint16_t kServiceSignatures = 24;
constexpr uint16_t kServiceGroups = 25;
constexpr uint16_t kServiceCards = 32;
constexpr uint16_t kServiceEnterprise = 400;
constexpr uint16_t kServiceContacts = 401;
constexpr uint16_t kServiceFavourites = 402;
constexpr uint16_t kCmdEmployeesPush = 201;
constexpr uint16_t kCmdEnterprisePush = 300;
// Fields that BuildSyncFrames sets to "1" for a present row and "0" for a removed one, in contacts
// and favourites.
constexpr uint32_t kTagContactExists = 0x1910006;    // FC.6
constexpr uint32_t kTagFavouriteExists = 0x1920004;  // FD.4

Frame NewFrame(uint16_t service, uint16_t command) {
  Frame f;
  f.service = service;
  f.command = command;
  return f;
}

// Cuts map rows into bodies of at most kSyncFrameBodyMax bytes. |head|
// writes what comes before the map (given the tag the frame carries).
class MapFrames {
 public:
  MapFrames(uint16_t service, uint16_t command, std::function<void(Writer*, bool last)> head)
      : service_(service), command_(command), head_(std::move(head)) {}

  // MapRowSize estimates the row's bytes, and when adding it would pass kSyncFrameBodyMax the rows
  // so far are flushed first. Because the check requires rows_ to be non-empty, one oversized row
  // still gets a frame of its own. With 300 KiB rows, 64 + 3 x 307200 = 921664 fits, while a
  // fourth row makes 1228864 > 1048576, so each frame carries three rows.
  void Add(const std::string& key, Property row) {
    size_t size = MapRowSize(key, row);
    if (!rows_.empty() && bytes_ + size > kSyncFrameBodyMax) Flush(false);
    bytes_ += size;
    rows_.emplace_back(key, std::move(row));
  }

  // Add always leaves at least one row behind, so a non-empty run ends with exactly one frame
  // flushed as last. No rows at all give no frames.
  std::vector<Frame> Finish() {
    if (!rows_.empty()) Flush(true);
    return std::move(frames_);
  }

 private:
  void Flush(bool last) {
    Frame f = NewFrame(service_, command_);
    Writer w(&f.body);
    if (head_) head_(&w, last);
    // Rows are sorted by key within each frame only; the split between frames follows arrival
    // order.
    std::sort(rows_.begin(), rows_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    WriteMapProperty(&w, rows_);
    frames_.push_back(std::move(f));
    rows_.clear();
    bytes_ = 64;  // room for the head
  }

  uint16_t service_, command_;
  std::function<void(Writer*, bool)> head_;
  MapProperty rows_;
  size_t bytes_ = 64;
  std::vector<Frame> frames_;
};

// {varstr user, u32 tag}: the current tag on the last frame, the client's
// own on the others.
std::function<void(Writer*, bool)> UserTagHead(const std::string& user, uint32_t since,
                                               uint32_t now) {
  // Captures by value because the head runs later, at each Flush.
  return [user, since, now](Writer* w, bool last) {
    w->VarStr(user);
    w->U32(last ? now : since);
  };
}

}  // namespace

std::vector<Frame> BuildSyncFrames(const CompanyData& data, const PresenceBook& presence,
                                   const std::string& user, const std::string& category,
                                   uint32_t since) {
  // Read once, so every frame of this call carries the same current tag.
  uint32_t now = data.tag();
  if (category == kCatPresent) {
    // Presence ignores |since| and sends every online row except the asking user's own.
    MapFrames frames(kServicePres, kCmdSyncPush, nullptr);
    for (auto& [who, row] : presence.OnlineRows())
      if (who != user) frames.Add(who, std::move(row));
    return frames.Finish();
  }
  if (category == kCatDepartments || category == kCatEmployees) {
    bool departments = category == kCatDepartments;
    MapFrames frames(kServiceEnterprise, departments ? kCmdSyncPush : kCmdEmployeesPush, nullptr);
    auto add = [&frames](const std::string& key, Property row) { frames.Add(key, std::move(row)); };
    if (departments) data.DepartmentRowsSince(since, add);
    else data.EmployeeRowsSince(since, add);
    return frames.Finish();
  }
  if (category == kCatEnterprise) {
    // The enterprise record goes out as one frame, and only when its tag is newer than the
    // client's.
    if (data.enterprise_tag() <= since) return {};
    Frame f = NewFrame(kServiceEnterprise, kCmdEnterprisePush);
    Writer w(&f.body);
    WriteProperty(&w, data.EnterpriseRow());
    return {f};
  }
  struct MapCategory {
    const char* name;
    uint16_t service;
    uint32_t removed_tag;  // field set to "0" for a removed row (0: none)
  };
  static const MapCategory kMapCategories[] = {
      {kCatContacts, kServiceContacts, kTagContactExists},
      {kCatFavourites, kServiceFavourites, kTagFavouriteExists},
      {kCatUserInfo, kServiceUserInfo, 0},
      {kCatCards, kServiceCards, 0},
  };
  // Read once for all remaining categories. For uconf and ugroup it only tells whether anything
  // changed since |since|; the frame then carries every row.
  std::vector<DataRow> rows = data.Rows(category, user, since);
  for (const MapCategory& m : kMapCategories) {
    if (category != m.name) continue;
    MapFrames frames(m.service, kCmdSyncPush, UserTagHead(user, since, now));
    for (DataRow& row : rows) {
      // Categories without a removed_tag drop removed rows. The others keep them, marked "0", so
      // the client can delete them.
      if (row.removed && !m.removed_tag) continue;
      if (m.removed_tag) SetTag(&row.fields, m.removed_tag, row.removed ? "0" : "1");
      frames.Add(row.key, std::move(row.fields));
    }
    return frames.Finish();
  }
  if (category == kCatUserConf) {
    if (rows.empty()) return {};
    // The whole configuration row: the fields of every row the user has.
    Property config;
    for (const DataRow& row : data.Rows(category, user))
      for (const auto& [tag, value] : row.fields) SetTag(&config, tag, value);
    SortProperty(&config);
    Frame f = NewFrame(kServiceUConf, kCmdSyncPush);
    Writer w(&f.body);
    w.VarStr(user);
    w.U32(now);
    WriteProperty(&w, config);
    return {f};
  }
  if (category == kCatGroups) {
    if (rows.empty()) return {};
    // The whole list of groups: every group the user has now.
    Property groups;
    for (const DataRow& row : data.Rows(category, user)) {
      // Group keys are decimal ids, and a non-numeric key parses as 0.
      uint32_t id = static_cast<uint32_t>(strtoul(row.key.c_str(), nullptr, 10));
      SetTag(&groups, id, row.text);
    }
    Frame f = NewFrame(kServiceGroups, kCmdSyncPush);
    Writer w(&f.body);
    w.VarStr(user);
    w.U32(now);
    WriteProperty(&w, groups);
    return {f};
  }
  if (category == kCatSignatures) {
    std::vector<Frame> out;
    std::vector<std::pair<std::string, std::string>> packed;
    size_t bytes = 64;
    // Uses the same cutting rule and 64-byte head allowance as MapFrames; only the last frame
    // carries |now|.
    auto flush = [&](bool last) {
      Frame f = NewFrame(kServiceSignatures, kCmdSyncPush);
      Writer w(&f.body);
      w.VarStr(user);
      w.U32(last ? now : since);
      w.U32(static_cast<uint32_t>(packed.size()));
      for (const auto& [who, bytes32] : packed) {
        w.VarStr(who);
        w.VarStr32(bytes32);
      }
      out.push_back(std::move(f));
      packed.clear();
      bytes = 64;
    };
    for (const DataRow& row : rows) {
      if (row.removed) continue;
      std::string one;
      Writer w(&one);
      WriteMapProperty(&w, row.items);
      WriteProperty(&w, row.fields);
      // Each entry costs its packed bytes, the key, 2 for the key's varstr length and 4 for the
      // 32-bit length.
      if (!packed.empty() && bytes + one.size() + row.key.size() + 6 > kSyncFrameBodyMax)
        flush(false);
      bytes += one.size() + row.key.size() + 6;
      packed.emplace_back(row.key, std::move(one));
    }
    if (!packed.empty()) flush(true);
    return out;
  }
  return {};
}

void InstallTimetagHandlers(LinkServer* server, CompanyData* data, PresenceBook* presence) {
  // 11/3 and 11/6 share this answer and ignore the request body.
  auto answer_tag = [data](LinkCall& call) {
    std::string body;
    Writer(&body).U32(data->tag());
    call.Reply(kResultOk, body);
  };
  server->Handle(kServiceTimetag, kCmdSyncByTid, answer_tag);
  server->Handle(kServiceTimetag, kCmdSyncByUid, answer_tag);
  server->Handle(kServiceTimetag, kCmdSyncByOrg, [server, data, presence](LinkCall& call) {
    Reader rd(call.request().body);
    std::string org;
    uint32_t count = 0;
    // Each entry needs at least 6 bytes (a 2-byte varstr length plus a u32 tag), so a count above
    // the bytes left divided by 6 is refused before any loop. With 30 bytes left, at most 5
    // entries are allowed.
    if (!rd.VarStr(&org) || !rd.U32(&count) || count > rd.left() / 6)
      return call.Reply(kResultBadRequest);
    std::vector<std::pair<std::string, uint32_t>> asked;
    for (uint32_t i = 0; i < count; ++i) {
      std::string category;
      uint32_t tag = 0;
      if (!rd.VarStr(&category) || !rd.U32(&tag)) return call.Reply(kResultBadRequest);
      asked.emplace_back(std::move(category), tag);
    }
    uint32_t now = data->tag();
    std::string body;
    Writer(&body).U32(now);
    // The tag answer goes out first; the pushes are queued afterwards with AfterReply.
    call.Reply(kResultOk, body);
    // The closure copies the asked list, the user and the connection. It stops at the first push
    // that fails and then skips the log line.
    call.AfterReply([server, data, presence, asked, user = call.user(), conn = call.connection()] {
      size_t frames = 0;
      for (const auto& [category, since] : asked) {
        for (const Frame& f : BuildSyncFrames(*data, *presence, user, category, since)) {
          if (!server->PushToConnection(conn, f)) return;
          ++frames;
        }
      }
      SLOG(kStandinDetail, "link: sync for %s: %zu categories, %zu frames", user.c_str(),
           asked.size(), frames);
    });
  });
}

}  // namespace standin

// Test stand-in for the history of company notices (BroadcastHistory): the
// notices in memory, oldest first, answering as the core's seam does over a
// history holding the same records (broadcast_history_core_unittest.cc
// checks it). |has_core| false answers as with no core object,
// |has_history| false as without the history service. A read mark is
// applied to the record (to every record up to its serial for a mark up
// to one). It counts what it is asked. Installs itself while it lives and
// restores the core's on destruction.
//
// Threads: the test's (GUI) thread only.
#ifndef UI_TESTING_BROADCAST_HISTORY_FAKE_H_
#define UI_TESTING_BROADCAST_HISTORY_FAKE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/bridge/broadcast_history.h"

namespace zem_test {

class FakeBroadcastHistory : public BroadcastHistory {
 public:
  FakeBroadcastHistory() { BroadcastHistory::setCurrent(this); }
  ~FakeBroadcastHistory() override { BroadcastHistory::setCurrent(nullptr); }

  bool has_core = true;
  bool has_history = true;
  std::vector<BroadcastRecord> records;  // oldest first

  bool hasCore() override { return has_core; }
  std::optional<std::vector<BroadcastRecord>> list() override {
    ++lists;
    if (!Available() || records.empty()) return std::nullopt;
    std::vector<BroadcastRecord> out;
    for (const BroadcastRecord& record : records) {
      BroadcastRecord listed;
      listed.serial = record.serial;
      listed.time = record.time;
      out.push_back(listed);
    }
    if (after_list) after_list();
    return out;
  }
  std::optional<std::string> titleHead(int64_t serial, size_t bytes) override {
    BroadcastRecord* record = Find(serial);
    if (!record) return std::nullopt;
    ++title_heads;
    return record->title.substr(0, bytes);
  }
  std::optional<BroadcastRecord> read(int64_t serial) override {
    BroadcastRecord* record = Find(serial);
    if (!record) return std::nullopt;
    ++whole_reads;
    return *record;
  }
  bool markRead(int64_t serial) override {
    if (!Available()) return false;
    if (BroadcastRecord* record = Find(serial)) record->read = true;
    return true;
  }
  bool markReadUpTo(int64_t last) override {
    if (!Available()) return false;
    ++all_marks;
    for (BroadcastRecord& record : records)
      if (record.serial <= last) record.read = true;
    return true;
  }
  uint32_t unreadCount() override {
    if (!Available()) return 0;
    uint32_t unread = 0;
    for (const BroadcastRecord& record : records) unread += record.read ? 0 : 1;
    return unread;
  }

  // Called as list() has read the notices, before it answers: a notice
  // stored meanwhile (the core's thread stores them) goes into |records|.
  std::function<void()> after_list;

  // What was asked: lists, titles, whole notices read, marks up to a
  // serial.
  int lists = 0;
  int title_heads = 0;
  int whole_reads = 0;
  int all_marks = 0;

 private:
  bool Available() const { return has_core && has_history; }
  BroadcastRecord* Find(int64_t serial) {
    if (!Available()) return nullptr;
    for (BroadcastRecord& record : records) {
      if (record.serial == serial) return &record;
    }
    return nullptr;
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_BROADCAST_HISTORY_FAKE_H_

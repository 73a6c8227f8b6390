// Small helpers the core and service tests share: record bytes, a text body,
// running work on the core thread, and a record of what callbacks reported.
#ifndef BIZ_CORE_TESTING_TEST_UTIL_H_
#define BIZ_CORE_TESTING_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"

namespace zem_test {

// The bytes |m| marshals to.
inline std::string Marshal(const qbase::Marshallable& m) {
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  m.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// Bytes written out one by one: Bytes({0x03, 0x00, 'a', 'b', 'c'}).
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A frame body holding one length-prefixed string.
class TextBody : public qbase::Marshallable {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  void marshal(qbase::Pack& pk) const override { pk.push_varstr(text_); }
  void unmarshal(const qbase::Unpack&) override {}

 private:
  std::string text_;
};

// Runs |fn| as a task on |vela|'s core thread and waits for it (at most
// |timeout|, a "does not hang" bound); every task posted before has run by
// then. With no |fn| it only drains the core thread.
inline void RunOnCore(IVela* vela, std::function<void()> fn = [] {},
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  vela->PostTask([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  ASSERT_EQ(std::future_status::ready, finished.wait_for(timeout));
}

// A private temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& base = ::testing::TempDir()) {
    std::string tmpl = base + "zem.XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes |text| to the file |name| in the folder; its path.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = File(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string path_;
};

// What callbacks reported, in order, from any thread. Callbacks are plain
// functions, so a test keeps its record in a global its callback adds to.
template <typename T>
class CallbackRecord {
 public:
  void Add(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
  }
  // Waits until |done(items)| holds; false when |timeout| passed first.
  template <typename Done>
  bool WaitFor(std::chrono::milliseconds timeout, Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::vector<T>& items = items_;
    return cv_.wait_for(lock, timeout, [&] { return done(items); });
  }
  // Waits until something was added; false when |timeout| passed first.
  bool WaitForAny(std::chrono::milliseconds timeout) {
    return WaitFor(timeout, [](const std::vector<T>& items) { return !items.empty(); });
  }
  // Everything so far; the record is empty afterwards.
  std::vector<T> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<T> out;
    out.swap(items_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Waits for a recorded line that starts with |prefix| (printed lines of a
// command, say); the line, or "" when |timeout| passed first.
inline std::string WaitForLine(CallbackRecord<std::string>& lines, const std::string& prefix,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::string found;
  lines.WaitFor(timeout, [&](const std::vector<std::string>& all) {
    for (const std::string& line : all) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_TEST_UTIL_H_

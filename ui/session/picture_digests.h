// The MD5s of the pictures put into an input editor, worked out on a
// thread of their own as each picture goes in, so that sending a message
// hashes nothing: the send reads what is ready. A picture whose file
// changed since (size or modification time), or whose digest is still
// being worked out, is hashed at the send as before.
//
// Threads: every method on the GUI thread. Each digest runs on a thread of
// its own, which touches nothing but the file and hands its result back
// through the main-thread hop; the destructor waits for those still
// running (a picture's hash is bounded by the 1,000,000-byte picture rule).
#ifndef UI_SESSION_PICTURE_DIGESTS_H_
#define UI_SESSION_PICTURE_DIGESTS_H_

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class PictureDigests {
 public:
  PictureDigests();
  ~PictureDigests();
  PictureDigests(const PictureDigests&) = delete;
  PictureDigests& operator=(const PictureDigests&) = delete;

  // Starts working out |path|'s MD5 unless it is known for the file as it
  // is now or already under way.
  void start(const QString& path);
  // Whether the MD5 of |path| is known for the file as it is now.
  bool ready(const QString& path) const;
  // The MD5 (lower-case hex) of |path|: the one worked out when it went
  // in, else worked out now; nullopt when the file cannot be read.
  std::optional<std::string> md5(const QString& path);
  // How many digests were worked out at a send (for tests and benches).
  int64_t hashedAtSend() const { return hashed_at_send_; }

 private:
  struct Stamp {
    int64_t size = -1;
    int64_t mtime_ms = -1;
    bool operator==(const Stamp& other) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::string md5;  // empty while running or when unreadable
    bool done = false;
  };
  struct Shared;  // what the threads' results reach, while it lives

  static Stamp StampOf(const QString& path);
  void finished(const QString& path, const Stamp& stamp, const std::string& md5, uint64_t id);

  std::map<QString, Entry> entries_;
  std::map<uint64_t, std::thread> threads_;
  uint64_t next_id_ = 1;
  int64_t hashed_at_send_ = 0;
  std::shared_ptr<Shared> shared_;
};

#endif  // UI_SESSION_PICTURE_DIGESTS_H_

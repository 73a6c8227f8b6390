#include "ui/login/encrypted_archive_file.h"

#include <QFile>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "ui/login/aes_data.h"

namespace encrypted_archive {

namespace {

// Replaces |path| with |cipher|; false when it could not (logged).
bool WriteCipher(const QString& path, const QByteArray& cipher, const char* what) {
  // The atomic writer straight from the cipher's bytes (no copy of them).
  qbase::AtomicFileWriter writer;
  if (!writer.Open(QFile::encodeName(path).toStdString()) ||
      !writer.Write(cipher.constData(), static_cast<size_t>(cipher.size())) || !writer.Commit()) {
    const char* name = strerrorname_np(writer.error());
    ZLOG(qbase::kLogError, "%s not written (%s)", what, name ? name : "unknown error");
    return false;
  }
  return true;
}

// One thread that writes the files handed to it, each save in the order
// given (a save that fails leaves the one before it on disk).
class BackgroundWriter {
 public:
  static BackgroundWriter& instance() {
    // Never destroyed: its thread may be between files when the process
    // ends; the app's own saves at quit wait for it first.
    static BackgroundWriter* writer = new BackgroundWriter();
    return *writer;
  }

  void write(const QString& path, QByteArray cipher, const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Job{path, std::move(cipher), what});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

  void waitFor(const QString& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] {
      if (writing_ == path) return false;
      for (const Job& job : queue_)
        if (job.path == path) return false;
      return true;
    });
  }

 private:
  struct Job {
    QString path;
    QByteArray cipher;
    const char* what;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job job = std::move(queue_.front());
      queue_.pop_front();
      writing_ = job.path;
      lock.unlock();
      WriteCipher(job.path, job.cipher, job.what);
      lock.lock();
      writing_.clear();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  QString writing_;  // the file being written now, if any
  std::thread thread_;
};

std::optional<QByteArray> Encrypt(const std::vector<const Archivable*>& items,
                                  const QString& pass_phrase, const char* what) {
  std::optional<QByteArray> cipher;
  KeyedArchiver::withArchivedRootArray(items, [&](const char* data, size_t size) {
    try {
      cipher = AesCrypt(pass_phrase.toUtf8(),
                        QByteArray::fromRawData(data, static_cast<qsizetype>(size)),
                        std::nullopt, AesOperation::kEncrypt, kAesPkcs7Padding);
    } catch (const AesException& e) {
      ZLOG(qbase::kLogError, "%s not encrypted: %s", what, e.name().c_str());
    }
  });
  return cipher;
}

// The cipher of the largest archive a reader takes: one padding block more.
constexpr size_t kMaxCipherBytes = KeyedUnarchiver::kMaxArchiveBytes + 16;

// The read buffer of the calling thread (see ReadDecryptedWith).
std::string& ReadBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// The plain text of |path| decrypted in |buffer|; its length, or nullopt
// as ReadDecrypted gives it (a file that does not decrypt is kept aside).
std::optional<size_t> ReadAndDecrypt(const QString& path, const QString& pass_phrase,
                                     const char* what, std::string& buffer) {
  WaitForWrites(path);
  int error = 0;
  // A longer file is not one of ours; it is kept aside unread. Any file up
  // to that size is read whole.
  switch (qbase::ReadRegularFile(QFile::encodeName(path).toStdString(), kMaxCipherBytes,
                                 &buffer, &error)) {
    case qbase::FileReadStatus::kRead:
      break;
    case qbase::FileReadStatus::kMissing:
      return std::nullopt;
    case qbase::FileReadStatus::kTooBig:
      ZLOG(qbase::kLogWarning, "%s too large (%lld bytes)", what,
           static_cast<long long>(QFile(path).size()));
      KeepAside(path, what);
      return std::nullopt;
    case qbase::FileReadStatus::kNotRegular:
    case qbase::FileReadStatus::kFailed:
      ZLOG(qbase::kLogWarning, "%s unreadable", what);
      return std::nullopt;
  }
  try {
    return AesDecryptInPlace(pass_phrase.toUtf8(), buffer.data(), buffer.size(), std::nullopt,
                             kAesPkcs7Padding);
  } catch (const AesException& e) {
    ZLOG(qbase::kLogWarning, "%s do not decrypt: %s", what, e.name().c_str());
  }
  KeepAside(path, what);
  return std::nullopt;
}

}  // namespace

std::optional<QByteArray> ReadDecrypted(const QString& path, const QString& pass_phrase,
                                        const char* what) {
  std::string buffer;
  const std::optional<size_t> plain = ReadAndDecrypt(path, pass_phrase, what, buffer);
  if (!plain) return std::nullopt;
  return QByteArray(buffer.data(), static_cast<qsizetype>(*plain));
}

void ReadDecryptedWith(const QString& path, const QString& pass_phrase, const char* what,
                       const std::function<bool(const QByteArray& plain)>& unarchive) {
  std::string& buffer = ReadBuffer();
  const std::optional<size_t> plain = ReadAndDecrypt(path, pass_phrase, what, buffer);
  if (!plain) return;
  if (!unarchive(QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(*plain)))) {
    KeepAside(path, what);
  }
}

void KeepAside(const QString& path, const char* what) {
  const QString aside = path + QStringLiteral(".damaged");
  QFile::remove(aside);
  const bool moved = QFile::rename(path, aside);
  ZLOG(qbase::kLogWarning, "%s damaged, %s", what, moved ? "kept aside" : "not moved");
}

bool WriteArray(const QString& path, const std::vector<const Archivable*>& items,
                const QString& pass_phrase, const char* what) {
  bool written = false;
  // The archive is encrypted a piece at a time straight into the file: no
  // buffer of the whole cipher text.
  KeyedArchiver::withArchivedRootArray(items, [&](const char* data, size_t size) {
    WaitForWrites(path);
    qbase::AtomicFileWriter writer;  // an unfinished file is removed with it
    try {
      written = writer.Open(QFile::encodeName(path).toStdString()) &&
                AesEncryptPieces(pass_phrase.toUtf8(), data, size, std::nullopt,
                                 kAesPkcs7Padding,
                                 [&writer](const char* piece, size_t length) {
                                   return writer.Write(piece, length);
                                 }) &&
                writer.Commit();
    } catch (const AesException& e) {
      ZLOG(qbase::kLogError, "%s not encrypted: %s", what, e.name().c_str());
      return;
    }
    if (!written) {
      const char* name = strerrorname_np(writer.error());
      ZLOG(qbase::kLogError, "%s not written (%s)", what, name ? name : "unknown error");
    }
  });
  return written;
}

void WriteArrayInBackground(const QString& path, const std::vector<const Archivable*>& items,
                            const QString& pass_phrase, const char* what) {
  std::optional<QByteArray> cipher = Encrypt(items, pass_phrase, what);
  if (cipher) BackgroundWriter::instance().write(path, std::move(*cipher), what);
}

void WaitForWrites(const QString& path) { BackgroundWriter::instance().waitFor(path); }

}  // namespace encrypted_archive

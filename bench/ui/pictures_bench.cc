// Pictures in the conversation view.
//
//   PictureSend/at_insert:1  a message of 100 pictures of about 1 MB each
//                            (JPEG photos, each under the 1,000,000-byte
//                            rule) sent with the Return key: from the key
//                            press to the frame that shows the sent
//                            message, the input emptied. Each picture's MD5
//                            was worked out as it went into the input.
//   PictureSend/at_insert:0  the baseline, in the same run: the same send
//                            with every picture hashed at the send.
//   .../stored:0             the history, the file-service cache and the
//                            sender are the in-memory seams below: the
//                            figures are the view's own;
//   .../stored:1             the history is the real encrypted message
//                            store in a file (each send to a new peer, so
//                            the conversation opens empty), as in the app.
//     Counters: key_to_frame_ms (the mean; also the benchmark's time),
//     key_to_frame_cpu_ms (the GUI thread's own processor time in it),
//     key_to_frame_runq_ms (the time it was ready but waited for a
//     processor; what is left is waiting for the disk or other threads),
//     all_shown_ms (from the key press until every picture the view asked
//     for was decoded off the GUI thread and painted), hashed_at_send and
//     pictures_sent per send, decodes (picture files the view asked for),
//     picture_kib (mean file size).
//
//   PicturesShown/pictures:1  a conversation of 1,000 unread messages, 300
//                             of them with a received picture drawn from
//                             20 files, opened and scrolled through from
//                             top to bottom, every part painted.
//   PicturesShown/pictures:0  the baseline: the same 1,000 messages as text
//                             only.
//     Counters: decodes (picture files decoded; one per file is the goal),
//     files, open_ms (the open until every unread slice is in), scroll_ms
//     (the whole scroll, until the last decode was painted), decoded_mib (the 20 files decoded at full size),
//     rss_growth_mib (peak over the start) and settled_growth_mib (resident
//     size after the scroll over the start), from ui_bench_kit.h.
//
// Unless said otherwise, the history, the file-service cache, the sender
// and the names are the in-memory seams of ui/testing/seam_fakes.h and
// session_fakes.h: the figures are the view's own, not the disk's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/session/picture_digests.h"
#include "ui/session/session_view_controller.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/session_fakes.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kOwn[] = "alice@demo.zem";
constexpr char kPeer[] = "bob@demo.zem";
constexpr qint64 kPictureRule = 1000000;  // the largest picture the input takes

// The core object with the message-text and emoticon services, logged in.
bool MakeCore() {
  if (!CreateVela()) return false;
  IVela* vela = GetVela();
  vela->SetUser(kOwn);
  vela->RegisterService(new MsgHelpService());
  auto* emoticons = new EmoticonService();
  vela->RegisterService(emoticons);
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  vela->SetLoggedIn(true);
  return true;
}

// A photo-like picture: a gradient with a round shape and noise of
// |noise| levels, different for every |seed|.
QImage Photo(int seed, int noise) {
  QImage image(1280, 960, QImage::Format_RGB32);
  std::mt19937 random(static_cast<uint32_t>(seed));
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int r = x * 255 / image.width() + jitter(random);
      const int g = y * 255 / image.height() + jitter(random);
      const int b = ((x + y + seed * 37) / 9) % 256 + jitter(random);
      line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
    }
  }
  QPainter painter(&image);
  painter.setBrush(QColor::fromHsv((seed * 47) % 360, 160, 220));
  painter.drawEllipse(200 + seed % 400, 150 + seed % 300, 500, 400);
  return image;
}

QByteArray Jpeg(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

// |count| different JPEG photos of 900,000 to 1,000,000 bytes in |folder|.
std::vector<QString> MakePictures(const QString& folder, int count, qint64* total_bytes) {
  // The noise that makes a photo of about 960,000 bytes.
  int low = 0, high = 160;
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    (Jpeg(Photo(0, mid)).size() > 960000 ? high : low) = mid;
  }
  std::vector<QString> paths;
  *total_bytes = 0;
  for (int i = 0; i < count; ++i) {
    QByteArray bytes;
    for (int noise = low; noise >= 0; --noise) {
      bytes = Jpeg(Photo(i + 1, noise));
      if (bytes.size() <= kPictureRule) break;
    }
    const QString path = folder + QStringLiteral("/photo-%1.jpg").arg(i);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    *total_bytes += bytes.size();
    paths.push_back(path);
  }
  return paths;
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Arg 1: each MD5 worked out as the picture went in; 0: hashed at the send.
// Second arg 1: the real message store.
void PictureSend(benchmark::State& state) {
  const bool at_insert = state.range(0) == 1;
  const bool stored = state.range(1) == 1;
  if (!MakeCore()) {
    state.SkipWithError("no core object");
    return;
  }
  QTemporaryDir folder;
  qint64 total = 0;
  const std::vector<QString> paths = MakePictures(folder.path(), 100, &total);
  if (paths.size() != 100) {
    state.SkipWithError("pictures not written");
    DestroyVela();
    return;
  }
  std::unique_ptr<zem_test::FakeChatHistory> history;
  if (stored) {
    auto* store = new MsgLogService();
    GetVela()->SetDataDir((folder.path() + QStringLiteral("/")).toStdString().c_str());
    GetVela()->RegisterService(store);
    if (!store->OpenFile((folder.path() + QStringLiteral("/msg.db")).toStdString(), "bench-key",
                         false)) {
      state.SkipWithError("no message store");
      DestroyVela();
      return;
    }
  } else {
    history = std::make_unique<zem_test::FakeChatHistory>();
  }
  zem_test::FakeFileServiceCache cache;
  zem_test::RecordingChatSender sender;
  zem_test::ScriptedSessionSources sources;
  ImageTransferManager pictures;  // keeps the sent pictures' status lists, as the right pane's

  double total_ms = 0, total_cpu_ms = 0, total_runq_ms = 0, all_ms = 0;
  int64_t hashed = 0, sent = 0, decodes = 0, sends = 0;
  for (auto _ : state) {
    // A fresh view of an empty conversation each time: nothing decoded
    // before.
    if (history) history->rows.clear();
    const QString peer = stored ? QStringLiteral("bob%1@demo.zem").arg(sends)
                                : QString::fromLatin1(kPeer);
    sources.names[peer] = QStringLiteral("Bob");
    auto view = std::make_unique<SessionViewController>();
    if (!at_insert) view->inputEditor()->setPictureDigests(nullptr);
    view->resize(700, 600);
    view->show();
    view->openSession(peer, SessionViewController::kSessionPerson);
    MessageEditor* input = view->inputEditor();
    for (const QString& path : paths) input->insertImageFile(path, input->textLength());
    zem_bench::SpinUntil([] { return false; }, 100);  // shown and painted
    zem_bench::SpinUntil([&] {
      if (!at_insert) return true;
      for (const QString& path : paths)
        if (!view->pictureDigests()->ready(path)) return false;
      return true;
    });
    view->repaint();
    const size_t images_before = sender.images.size();
    const int64_t decoded_before = view->messageEditor()->picturesDecoded();

    QElapsedTimer timer;
    timer.start();
    const int64_t cpu_before = zem_bench::ThreadCpuNs();
    const int64_t runq_before = zem_bench::ThreadRunQueueNs();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(input, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(input, &release);
    QApplication::sendPostedEvents();  // what the event loop does before the frame
    view->repaint();
    const double ms = timer.nsecsElapsed() / 1e6;
    const double cpu_ms = static_cast<double>(zem_bench::ThreadCpuNs() - cpu_before) / 1e6;
    const double runq_ms = static_cast<double>(zem_bench::ThreadRunQueueNs() - runq_before) / 1e6;
    state.SetIterationTime(ms / 1000.0);
    // Then until every picture is decoded and painted.
    zem_bench::SpinUntil([&] { return view->messageEditor()->picturesDecoding() == 0; });
    view->repaint();
    all_ms += timer.nsecsElapsed() / 1e6;

    if (input->textLength() != 0 || sender.images.size() != images_before + paths.size()) {
      state.SkipWithError("the message was not sent");
      break;
    }
    total_ms += ms;
    total_cpu_ms += cpu_ms;
    total_runq_ms += runq_ms;
    ++sends;
    sent += static_cast<int64_t>(sender.images.size() - images_before);
    decodes += view->messageEditor()->picturesDecoded() - decoded_before;
    if (at_insert) hashed += view->pictureDigests()->hashedAtSend();
    else hashed += static_cast<int64_t>(paths.size());  // each one at the send
  }
  if (sends > 0) {
    state.counters["key_to_frame_ms"] = total_ms / static_cast<double>(sends);
    state.counters["key_to_frame_cpu_ms"] = total_cpu_ms / static_cast<double>(sends);
    state.counters["key_to_frame_runq_ms"] = total_runq_ms / static_cast<double>(sends);
    state.counters["all_shown_ms"] = all_ms / static_cast<double>(sends);
    state.counters["hashed_at_send"] = static_cast<double>(hashed) / static_cast<double>(sends);
    state.counters["pictures_sent"] = static_cast<double>(sent) / static_cast<double>(sends);
    state.counters["decodes"] = static_cast<double>(decodes) / static_cast<double>(sends);
  }
  state.counters["picture_kib"] = static_cast<double>(total) / 100.0 / 1024.0;
  DestroyVela();
}
BENCHMARK(PictureSend)
    ->ArgNames({"at_insert", "stored"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arg 1: 300 of the 1,000 messages carry a picture of one of 20 files;
// 0: text only.
void PicturesShown(benchmark::State& state) {
  const bool with_pictures = state.range(0) == 1;
  constexpr int kMessages = 1000;
  constexpr int kFiles = 20;
  if (!MakeCore()) {
    state.SkipWithError("no core object");
    return;
  }
  QTemporaryDir folder;
  qint64 total = 0;
  std::vector<QString> paths;
  if (with_pictures) {
    paths = MakePictures(folder.path(), kFiles, &total);
    if (paths.size() != kFiles) {
      state.SkipWithError("pictures not written");
      DestroyVela();
      return;
    }
  }
  zem_test::FakeChatHistory history;
  zem_test::FakeFileServiceCache cache;
  zem_test::RecordingChatSender sender;
  zem_test::ScriptedSessionSources sources;
  sources.names[QString::fromLatin1(kPeer)] = QStringLiteral("Bob");
  std::vector<std::string> md5s;
  double decoded_mib = 0;
  for (const QString& path : paths) {
    std::string md5;
    if (!VELAUtil::makeFileMD5Value(path, &md5)) {
      state.SkipWithError("no MD5");
      DestroyVela();
      return;
    }
    cache.md5_files[md5] = path.toStdString();
    md5s.push_back(md5);
    const QImage decoded(path);
    decoded_mib += static_cast<double>(decoded.sizeInBytes()) / 1048576.0;
  }
  int shown = 0;
  for (int n = 0; n < kMessages; ++n) {
    HistoryRecord r;
    r.id = kPeer;
    r.msg_type = kHistoryTypeChat;
    r.msg_from_uid = kPeer;
    r.msg_from = kPeer;
    r.msg_body = "photo " + std::to_string(n) + " from the trip, more tomorrow";
    // Three messages in ten carry a picture, the files in turn.
    if (n % 10 == 0 || n % 10 == 3 || n % 10 == 6) {
      const std::string md5 = with_pictures ? md5s[shown % kFiles] : std::string(32, '0');
      r.msg_body += with_pictures ? " [pic]" + md5 + "[/pic]" : " (no picture in the baseline)";
      if (with_pictures) r.msg_param = md5 + ",1,0";
      ++shown;
    }
    r.msg_time = 13'400'000'000'000'000 + n * 1'000'000LL;
    r.read = false;
    history.Add(r);
  }

  double open_ms = 0, scroll_ms = 0, settled = 0;
  int64_t decodes = 0;
  zem_bench::PeakRss rss;
  const double start = ResidentMiB();
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    auto view = std::make_unique<SessionViewController>();
    view->resize(700, 600);
    view->show();
    QElapsedTimer timer;
    timer.start();
    view->openSession(QString::fromLatin1(kPeer), SessionViewController::kSessionPerson);
    zem_bench::SpinUntil([&] { return !view->loadingUnread(); });
    open_ms = timer.nsecsElapsed() / 1e6;

    timer.restart();
    MessageEditor* transcript = view->messageEditor();
    QScrollBar* bar = transcript->verticalScrollBar();
    for (int value = 0;; value += std::max(1, bar->pageStep() / 2)) {
      bar->setValue(std::min(value, bar->maximum()));
      transcript->viewport()->repaint();
      if (value >= bar->maximum()) break;
    }
    zem_bench::SpinUntil([&] { return transcript->picturesDecoding() == 0; });
    transcript->viewport()->repaint();
    scroll_ms = timer.nsecsElapsed() / 1e6;
    decodes = transcript->picturesDecoded();
    settled = ResidentMiB() - start;
    state.SetIterationTime((open_ms + scroll_ms) / 1000.0);
  }
  state.counters["decodes"] = static_cast<double>(decodes);
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["pictures"] = with_pictures ? shown : 0;
  state.counters["open_ms"] = open_ms;
  state.counters["scroll_ms"] = scroll_ms;
  state.counters["decoded_mib"] = decoded_mib;
  state.counters["settled_growth_mib"] = settled;
  zem_bench::ReportGui(state, probe, rss);
  DestroyVela();
}
BENCHMARK(PicturesShown)
    ->ArgName("pictures")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// One long history row shown in the conversation view, beside an ordinary
// row, in one run: hostile ones (another program's, a restored file's) and
// the longest the input takes in the font chooser's large sizes:
//
//   LongRows/row:0  the baseline: an ordinary one-line message
//   LongRows/row:1  1 MB of text lines
//   LongRows/row:2  3.7 MB of emoticon tags
//   LongRows/row:3  one line of 1,000,000 characters
//   LongRows/row:4  20 MB of text
//   LongRows/row:5  200,000 picture tags
//   LongRows/row:6..13  5,000 characters with no line break, as the input
//                   takes them, in the font chooser's sizes: Latin at 36,
//                   48, 72 and 100 points (rows 6-9), Chinese at the same
//                   sizes (rows 10-13)
//   Counters:
//     show_ms        from the append to the row painted, laid out whole
//     max_gap_ms ... from ui_bench_kit.h: the longest the GUI thread was
//                    held while the row went in and for 300 ms after (the
//                    view lays long documents out in steps)
//     shown_chars    the characters of the document (a row shown whole:
//                    its body and header; cut: its head and the cut mark)
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <string>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/session/message_editor.h"
#include "ui/session/message_font.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kPeer[] = "bob@demo.zem";

bool MakeCore() {
  if (!CreateVela()) return false;
  IVela* vela = GetVela();
  vela->SetUser("alice@demo.zem");
  vela->RegisterService(new MsgHelpService());
  auto* emoticons = new EmoticonService();
  vela->RegisterService(emoticons);
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  vela->SetLoggedIn(true);
  return true;
}

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string Body(int row) {
  switch (row) {
    case 1:
      return Repeat("a line of text, eighty characters or so, again and again ...\r\n", 1 << 20);
    case 2:
      return Repeat("[emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]", 3700000);
    case 3:
      return std::string(1000000, 'w');
    case 4:
      return Repeat("twenty megabytes ", 20 << 20);
    case 5:
      return Repeat("[pic]00112233445566778899aabbccddeeff[/pic]", 200000 * 43);
    case 6: case 7: case 8: case 9:
      return Repeat("Ordinary words of a long message ", 5000).substr(0, 5000);
    case 10: case 11: case 12: case 13: {
      // 5,000 CJK ideographs, three bytes each in UTF-8.
      std::string out;
      for (int i = 0; i < 5000; ++i) {
        const char32_t c = U'\u4e00' + (i * 7) % 2000;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      return out;
    }
    default:
      return "message 1: the build is green again, see you at ten";
  }
}

// The font chooser's size of rows 6-13; 0: the record names no font.
int Points(int row) {
  static const int kSizes[] = {36, 48, 72, 100};
  return row >= 6 && row <= 13 ? kSizes[(row - 6) % 4] : 0;
}

void LongRows(benchmark::State& state) {
  if (!MakeCore()) {
    state.SkipWithError("no core object");
    return;
  }
  HistoryRecord record;
  record.serial = 1;
  record.id = kPeer;
  record.msg_from_uid = kPeer;
  record.msg_from = kPeer;
  record.msg_body = Body(static_cast<int>(state.range(0)));
  if (const int points = Points(static_cast<int>(state.range(0))))
    record.msg_font = "Times-Roman;-" + std::to_string(points) + ";400;0;0;0;0;0;0";

  double show_ms = 0;
  double shown_chars = 0;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    MessageEditor view(MessageEditor::Role::kTranscript);
    DefaultMessageColorAndFontDelegate fonts;  // rows in their own fonts
    view.setColorAndFontDelegate(&fonts);
    view.resize(700, 600);
    view.show();
    zem_bench::SpinUntil([&] { return view.isVisible(); }, 1000);
    view.repaint();
    QCoreApplication::processEvents();
    probe.Reset();
    bool shown = false;
    QTimer::singleShot(0, &view, [&] {
      QElapsedTimer timer;
      timer.start();
      view.appendMsgLog(record);
      view.document()->documentLayout()->documentSize();
      view.viewport()->repaint();
      show_ms = timer.nsecsElapsed() / 1e6;
      shown_chars = view.document()->characterCount();
      shown = true;
    });
    zem_bench::SpinUntil([&] { return shown; }, 600000);
    QElapsedTimer after;
    after.start();
    zem_bench::SpinUntil([&] { return after.elapsed() >= 300; }, 1000);
  }
  state.counters["show_ms"] = show_ms;
  state.counters["shown_chars"] = shown_chars;
  zem_bench::ReportGui(state, probe, rss);
  DestroyVela();
}

BENCHMARK(LongRows)
    ->ArgName("row")
    ->DenseRange(0, 13)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

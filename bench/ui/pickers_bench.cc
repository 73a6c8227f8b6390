// The emoticon picker's page flip: the next page of 60 emoticons made and
// painted (what a key, a dot or the wheel costs the GUI thread; the push
// animation is off, so the flip itself is measured), beside showing a page
// of 60 buttons already made and painting it.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <map>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "ui/bridge/picker_catalogues.h"
#include "ui/emoticon/emoticon_view_controller.h"

namespace {

class BenchCatalogues : public PickerCatalogues {
 public:
  BenchCatalogues() { PickerCatalogues::setCurrent(this); }
  ~BenchCatalogues() override { PickerCatalogues::setCurrent(nullptr); }
  std::vector<PickerEmoticon> pageEmoticons(const QString& page_id) override {
    std::vector<PickerEmoticon> out;
    if (page_id != QLatin1String(kEmoticonDefaultPageId)) return out;
    for (int i = 0; i < 180; ++i) {
      out.push_back({QString::number(i), QStringLiteral("Emoticon %1").arg(i),
                     i % 2 ? QStringLiteral("1.png") : QStringLiteral("cartoon/3.png")});
    }
    return out;
  }
  std::vector<PickerFace> categoryFaces(const QString&) override { return {}; }
};

// Arg 0: a flip to the next page (and back at the end); 1: a built page
// hidden and shown again.
void EmoticonPageFlip(benchmark::State& state) {
  const bool built = state.range(0) == 1;
  BenchCatalogues catalogues;
  EmoticonSliderView::setAnimationsEnabled(false);
  EmoticonViewController picker;
  picker.show();
  zem_bench::SpinUntil([] { return false; }, 50);  // first paint
  EmoticonView* page = picker.sliderView()->currentView();
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  bool forward = true;
  for (auto _ : state) {
    if (built) {
      page->hide();
      page->show();
    } else {
      if (forward && picker.currentPage() + 1 == picker.numberOfPages()) forward = false;
      if (!forward && picker.currentPage() == 0) forward = true;
      forward ? picker.tryToJumpToNextPage() : picker.tryToJumpToPreviousPage();
    }
    picker.repaint();
    QApplication::sendPostedEvents();  // what the event loop would do next
  }
  zem_bench::ReportGui(state, probe, rss);
  EmoticonSliderView::setAnimationsEnabled(true);
}
BENCHMARK(EmoticonPageFlip)->ArgName("built")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

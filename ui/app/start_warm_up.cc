#include "ui/app/start_warm_up.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

#include <fontconfig/fontconfig.h>

StartWarmUp::StartWarmUp() : thread_([this] { run(); }) {}

StartWarmUp::~StartWarmUp() { wait(); }

void StartWarmUp::applicationMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  application_made_ = true;
  changed_.notify_all();
}

void StartWarmUp::wait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void StartWarmUp::run() {
  FcInit();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return application_made_ || ending_; });
    if (!application_made_) return;
  }
  QFontDatabase::families();
  // A reader asked for a named format with nothing to read tries every
  // plugin, as the GUI thread's first icon file does, and so loads them.
  QBuffer empty;
  QImageReader(&empty, "png").canRead();
}

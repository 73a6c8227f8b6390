// What the login window's first frame needs from disk, loaded on a thread
// of its own while the GUI thread makes the application and the window:
//   - fontconfig's configuration and font caches, from the start, while the
//     QApplication is made (Qt's font database reads its fonts through it),
//     then OpenSSL's configuration and the algorithms the saved logins are
//     read with;
//   - once the QApplication exists, Qt's font database (the first text laid
//     out) and the image-format plugins (the menu bar's extension icon has
//     Qt ask each of them whether it reads the icon).
// These are shared, thread-safe parts of fontconfig, OpenSSL and Qt: the GUI thread
// finds them loaded, or waits for the load under way instead of starting
// its own.
//
// Threads: made, told and destroyed on the GUI thread.
#ifndef UI_APP_START_WARM_UP_H_
#define UI_APP_START_WARM_UP_H_

#include <condition_variable>
#include <mutex>
#include <thread>

class StartWarmUp {
 public:
  // Starts the thread.
  StartWarmUp();
  // Waits for the thread: call wait() before the QApplication goes.
  ~StartWarmUp();

  StartWarmUp(const StartWarmUp&) = delete;
  StartWarmUp& operator=(const StartWarmUp&) = delete;

  // The QApplication exists: Qt's part may start.
  void applicationMade();
  // Waits until the thread is done; Qt's part is skipped when
  // applicationMade() was not called.
  void wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool application_made_ = false;  // guarded by mutex_
  bool ending_ = false;            // guarded by mutex_
  std::thread thread_;
};

#endif  // UI_APP_START_WARM_UP_H_

/*
 * Turns SIGINT and SIGTERM into terminationRequested on the GUI thread: OnSignal writes the signal
 * number as one byte to a non-blocking pipe, a QSocketNotifier on the read end calls onReadable,
 * and onReadable drains the pipe and emits once per byte read.
 */
#include "ui/app/termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/util/log.h"

namespace {

// Read and write ends; both stay -1 while no object holds them, which is how the constructor
// refuses a second object.
int g_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  // write can change errno; restoring it leaves the interrupted code's value untouched.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  ssize_t ignored = write(g_pipe[1], &byte, 1);  // a full pipe already holds a request
  (void)ignored;
  errno = saved;
}

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ZLOG(qbase::kLogError, "termination signals: no pipe {%d}", errno);
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
  SetHandler(SIGINT, &OnSignal);
  SetHandler(SIGTERM, &OnSignal);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
  delete notifier_;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::onReadable() {
  unsigned char bytes[16];
  ssize_t n;
  // Reads until the non-blocking pipe is empty, so signals that arrived together are each emitted
  // in one call.
  while ((n = read(g_pipe[0], bytes, sizeof(bytes))) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      ZLOG(qbase::kLogNormal, "signal %d: quitting", static_cast<int>(bytes[i]));
      emit terminationRequested(bytes[i]);
    }
  }
}

// SIGINT and SIGTERM as a Qt signal on the GUI thread, so a terminal's
// Ctrl-C or a session's kill quits through the same road as Ctrl+Q. The
// handler only writes one byte to a pipe (async-signal-safe); the GUI
// thread reads it and emits terminationRequested.
//
// One object at a time. Threads: create, destroy and receive on the GUI
// thread.
#ifndef UI_APP_TERMINATION_SIGNALS_H_
#define UI_APP_TERMINATION_SIGNALS_H_

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  TerminationSignals();
  // Restores the default actions.
  ~TerminationSignals() override;

  bool installed() const { return notifier_ != nullptr; }

 signals:
  void terminationRequested(int signal_number);

 private:
  void onReadable();

  QSocketNotifier* notifier_ = nullptr;
};

#endif  // UI_APP_TERMINATION_SIGNALS_H_

// Process-wide setup of libevent for the stand-in servers.
#ifndef TOOLS_STANDIN_LIBEVENT_INIT_H_
#define TOOLS_STANDIN_LIBEVENT_INIT_H_

namespace standin {

// Turns on libevent's pthread locking (once), so another thread may stop a
// server's loop, and ignores SIGPIPE (servers must survive peers that go
// away). Call before creating any event_base.
void EnsureLibeventThreads();

}  // namespace standin

#endif  // TOOLS_STANDIN_LIBEVENT_INIT_H_

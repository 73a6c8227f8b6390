#include "base/network/nio_base.h"

#include <cerrno>

#include "base/util/log.h"

namespace qbase {

// Tells retry-later errno values from real errors for non-blocking calls, logging only the real
// ones.
bool WouldBlock(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) return true;
  ZLOG(kLogDetail, "[qbase::would_block] err_code:%d", err);
  return false;
}

}  // namespace qbase

#include "biz/service/stat/stat_service.h"

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"

void StatRequest::marshal(qbase::Pack& pk) const {
  counted_.marshal(pk);
  once_.marshal(pk);
}

void StatRequest::unmarshal(const qbase::Unpack& up) {
  counted_.unmarshal(up);
  once_.unmarshal(up);
}

void StatService::Count(uint32_t item, bool once) {
  qbase::AutoLock lock(lock_);
  ++calls_;
  auto it = counters_.find(item);
  if (it == counters_.end()) {
    counters_[item] = Counter{once ? 1u : 0u, 1};
  } else if (!once) {
    ++it->second.count;
  }
  // Only the call that reaches the mark posts; later calls before the
  // report has run are carried by that same report.
  if (calls_ == kStatReportEvery) PostReport();
}

void StatService::PostReport() {
  if (IVela* vela = GetVela()) vela->PostTask(new StatTask());
}

void StatService::Report() {
  IVela* vela = GetVela();
  if (!vela) return;
  const char* user = vela->GetUser();
  Property counted;
  Property once;
  {
    qbase::AutoLock lock(lock_);
    for (const auto& [item, counter] : counters_) {
      if (counter.once == 0)
        counted.SetUint32(item, counter.count);
      else if (counter.once == 1)
        once.SetUint32(item, counter.count);
    }
    // Cleared before the send: the counts go out at most once, whether or
    // not the link takes them, and counting never waits for the link.
    counters_.clear();
    calls_ = 0;
  }
  StatRequest request;
  request.counted_.SetProperty(user ? user : "", counted);
  request.once_.SetProperty(user ? user : "", once);
  LinkFrame frame(kServiceStat, kStatCmdReport);
  vela->SendFrame(frame, request);
}

void StatTask::Run() {
  if (auto* stat = GetService<IStatService>()) stat->Report();
}

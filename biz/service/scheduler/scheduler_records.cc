/*
 * Writes and reads the scheduler frame bodies field by field through qbase::Pack and
 * qbase::Unpack. Each unmarshal pops its fields in exactly the order its marshal pushes them, so a
 * body that reads marshals back to the same bytes. Changing the order on one side only breaks the
 * wire format for every reader.
 */
#include "biz/service/scheduler/scheduler_records.h"

void GetNoticeListReq::marshal(qbase::Pack& pk) const {
  pk.push_varstr(text_);
  pk.push_uint32(number_);
}

void GetNoticeListReq::unmarshal(const qbase::Unpack& up) {
  text_ = up.pop_varstr();
  number_ = up.pop_uint32();
}

void GetNoticeListResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(text_);
  pk.push_uint32(time_tag_);
  // The base class's map goes last, after the text and the time tag.
  MapProperty::marshal(pk);
}

void GetNoticeListResponse::unmarshal(const qbase::Unpack& up) {
  text_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  MapProperty::unmarshal(up);
}

void GetSchedulerConfigResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(text_);
  pk.push_uint32(update_time_);
  Property::marshal(pk);
}

void GetSchedulerConfigResponse::unmarshal(const qbase::Unpack& up) {
  text_ = up.pop_varstr();
  update_time_ = up.pop_uint32();
  Property::unmarshal(up);
}

void SaveSchedulerConfigReq::marshal(qbase::Pack& pk) const {
  pk.push_varstr(text_);
  pk.push_uint32(soundalert_);
  pk.push_uint32(acceptnoticetype_);
  pk.push_uint32(noticefriendbirthday_);
}

void SaveSchedulerConfigReq::unmarshal(const qbase::Unpack& up) {
  text_ = up.pop_varstr();
  soundalert_ = up.pop_uint32();
  acceptnoticetype_ = up.pop_uint32();
  noticefriendbirthday_ = up.pop_uint32();
}

/*
 * Parses through the shared markup scanner and releases that scanner when the service is
 * destroyed.
 */
#include "biz/service/msghelp/msghelp_service.h"

MsgHelpService::~MsgHelpService() { MsgScanner::ReleaseInstance(); }

bool MsgHelpService::ParseMsg(const std::wstring& text, std::vector<MsgSegment>& out) {
  return MsgScanner::GetInstance()->Scan(text, &out);
}

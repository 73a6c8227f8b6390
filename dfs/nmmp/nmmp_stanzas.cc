/*
 * Builds the XML stanzas the client sends to the file service and turns the service's replies into
 * the DfsVerifyInfo, DfsUploadInfo and DfsFileInfo structs. Each builder joins fixed ids and
 * domains from the constants with XML-escaped values, and sends file names and local paths as
 * base64. Each parser loads the reply into an XmlDocument, finds elements by a space-separated
 * path, then reads attributes, child values and text, returning kNmmpOk, kNmmpBadReply or a mapped
 * verify code. The parsers keep no state between calls, and a field whose element or attribute is
 * absent mostly keeps what the caller left in it.
 */
#include "dfs/nmmp/nmmp_stanzas.h"

#include <charconv>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "dfs/nmmp/xml_document.h"

namespace dfs {

namespace {

using tinyxml2::XMLElement;

// Leading decimal digits (an optional "-" for the signed form); 0 when none.
uint64_t ParseU64(const std::string& text) {
  // std::from_chars leaves value untouched when it fails or overflows, so "12ab" gives 12, while "
  // 7", "+7", "-5" and anything above 2^64-1 all give 0.
  uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int64_t ParseI64(const std::string& text) {
  // "-5" gives -5 here, and text outside the int64 range gives 0.
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int32_t ParseI32(const std::string& text) {
  // Used for the verify error code, so a code written beyond the int32 range reads as 0, which
  // MapVerifyCode then treats as an unknown code.
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Base64(const std::string& text) {
  std::string out;
  qbase::Base64Encode(text, &out);
  return out;
}

// A null flag means the caller never cancels, so the list and delete loops read every entry.
bool FlagHolds(const std::atomic<bool>* flag) {
  return !flag || flag->load();
}

// Reads the value attribute of the first child with that name; for example, <uri value='x'/> gives
// "x".
std::string ChildValue(const XMLElement* element, const char* child) {
  return XmlDocument::Attribute(XmlDocument::FirstChild(element, child), "value");
}

// Leaves the product attribute's closing quote off, so a caller can append further attributes
// (ListStanza adds groupid) before closing the element with "'>".
std::string ManagementHead(const std::string& status, const std::string& product) {
  return std::string("<iq from='") + kNmmpManagementDomain + "' id='" + kNmmpStanzaId +
         "' type='si'><si sid='" + kNmmpListSid + "' status='" + status + "'" +
         (status == "list" ? " listtype='all'" : "") + " product='" + XmlEscape(product);
}

}  // namespace

// The reserve is only a lower bound, because each escaped character grows the output; for example,
// "a&b" becomes "a&amp;b", which is 7 bytes from 3.
std::string XmlEscape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// The cid attribute and the group element are written only when they are non-empty, which is why a
// first login and a login that resumes a session with a group produce different stanzas.
std::string VerifyStanza(int32_t pid, const std::string& cid, const std::string& user,
                         const std::string& product, const std::string& group_id,
                         const std::string& password, const std::string& ip) {
  std::string s = qbase::StringPrintf("<verify pid='%d'", pid);
  if (!cid.empty()) s += " cid='" + XmlEscape(cid) + "'";
  s += "><user>" + XmlEscape(user) + "</user><product>" + XmlEscape(product) + "</product>";
  if (!group_id.empty()) s += "<group>" + XmlEscape(group_id) + "</group>";
  s += "<password>" + XmlEscape(password) + "</password><ip>" + XmlEscape(ip) + "</ip></verify>";
  return s;
}

// The stray space in "' >", like the other spacing quirks in these builders, is part of the exact
// text the byte-for-byte unit test expects, so it must not be tidied.
std::string PrepareSendStanza(const std::string& product, const std::string& file_name,
                              int64_t file_size, const std::string& md5_hex,
                              const std::string& local_path) {
  return std::string("<iq type='si' id='") + kNmmpStanzaId + "' to='" + kNmmpUploadDomain +
         "' ><si sid='" + kNmmpStanzaId + "' status='preparesend' format='huge' product='" +
         XmlEscape(product) + "' ><file name='" + Base64(file_name) +
         "' size='" + std::to_string(file_size) + "' hash='" + XmlEscape(md5_hex) +
         "' localpath='" + Base64(local_path) + "' /></si></iq>";
}

// Note the space in "status ='send'"; when compress is set, a gzip element goes inside the file
// element after the range.
std::string SendStanza(const std::string& uri, uint64_t offset, uint64_t length, bool compress) {
  return std::string("<iq type='si' id='") + kNmmpStanzaId + "' from='" + kNmmpUploadDomain +
         "'><si sid='" + kNmmpStanzaId + "' status ='send'><file><uri value='" + XmlEscape(uri) +
         "'/><range offset='" + std::to_string(offset) + "' length='" + std::to_string(length) +
         "'/>" + (compress ? "<compress value='gzip'/>" : "") + "</file></si></iq>";
}

std::string TransferHeaderStanza(const std::string& uri) {
  return std::string("<transfer sid='") + kNmmpTransferSid + "'><uri value='" + XmlEscape(uri) +
         "'/></transfer>";
}

// Uses its own stanza id and the transfer sid rather than kNmmpStanzaId; the "to= '" spacing is
// matched byte for byte by the unit test.
std::string CheckUriStanza(const std::string& uri) {
  return std::string("<iq type='si' id='") + kNmmpCheckUriStanzaId + "' to= '" +
         kNmmpUploadDomain + "'><si sid='" + kNmmpTransferSid +
         "' status='checkuri'><file><uri value='" + XmlEscape(uri) + "'/></file></si></iq>";
}

std::string ListStanza(const std::string& product, const std::string& group_id) {
  std::string s = ManagementHead("list", product);
  // The quote before groupid closes the product attribute that ManagementHead left open, and the
  // final "'>" then closes groupid instead.
  if (!group_id.empty()) s += "' groupid='" + XmlEscape(group_id);
  return s + "'></si></iq>";
}

std::string GetFileInfoStanza(const std::string& product, const std::string& file_id) {
  return ManagementHead("getfileinfo", product) + "'><file fid='" + XmlEscape(file_id) +
         "'/></si></iq>";
}

std::string DeleteStanza(const std::string& product, const std::vector<std::string>& file_ids,
                         bool release) {
  // Release and delete differ only in the status word; each id adds one file element, in the order
  // given.
  std::string s = ManagementHead(release ? "release" : "delete", product) + "'>";
  for (const std::string& fid : file_ids) s += "<file fid='" + XmlEscape(fid) + "'/>";
  return s + "</si></iq>";
}

std::string LogoutStanza() {
  return std::string("<iq to='") + kNmmpLogoutHost + "' type='set' id='" + kNmmpStanzaId +
         "'><logout></logout></iq>";
}

std::string NoopStanza() {
  return std::string("<iq to='") + kNmmpLogoutHost + "' type='set' id='" + kNmmpStanzaId +
         "'><noop/></iq>";
}

// Folds the service's numeric verify codes into the client's result codes, with several unrelated
// codes sharing one group.
int32_t MapVerifyCode(int32_t code) {
  switch (code) {
    case 200: case 201: case 211: case 321: case 410: case 413: case 414: case 417: case 419:
      return kNmmpVerifyCode2xx;
    case 400: case 401: case 403: case 404: case 405: case 409:
      return kNmmpVerifyRejected;
    case 402:
      return kNmmpVerifyBadRequest;
    case 412:
      return kNmmpVerify412;
    case 415:
      return kNmmpVerifyForbidSend;
    case 416:
      return kNmmpVerify416;
    case 500: case 503: case 510:
      return kNmmpVerifyServerError;
    case 625:
      return kNmmpVerify625;
    default:
      // Codes 600 to 606 and 620 to 624 count as server errors, while 625 has its own result; for
      // example, 603 gives kNmmpVerifyServerError and 607 gives kNmmpVerifyUnknownCode.
      if ((code >= 600 && code <= 606) || (code >= 620 && code <= 624)) return kNmmpVerifyServerError;
      return kNmmpVerifyUnknownCode;
  }
}

std::string CleanUrl(const std::string& value) {
  static const struct {
    const char* from;
    const char* to;
  } kReplace[] = {{"&nbsp;", " "}, {"&lt;", "<"},  {"&gt;", ">"},    {"&amp;", "&"},
                  {"&quot;", "\""}, {"&reg;", ""}, {"&copy;", ""},  {"&trade;", ""},
                  {"&ensp;", ""},   {"&emsp;", ""}, {"\r\n", ""}};
  // The replacements run in table order, and everything from the first '&' still left is cut off.
  // This guarantees the result holds no '&', which the fuzzer checks. For example, "a?x=1&amp;y=2"
  // becomes "a?x=1&y=2" and then "a?x=1".
  std::string url = value;
  for (const auto& r : kReplace) qbase::StringReplaceAll(r.from, r.to, &url);
  size_t amp = url.find('&');
  if (amp != std::string::npos) url.erase(amp);
  return url;
}

int32_t ParseVerifyReply(const std::string& reply, std::string* cid, DfsVerifyInfo* info,
                         bool* error_walked) {
  // info must not be null; cid and error_walked may be null. error_walked turns true only when an
  // error element was found and walked.
  if (error_walked) *error_walked = false;
  XmlDocument doc;
  doc.Load(reply);
  if (const XMLElement* success = doc.FindElement("success")) {
    // A forbidsend reply returns before the cid or the figures are touched.
    if (XmlDocument::Attribute(success, "forbidsend") == "true") return kNmmpVerifyForbidSend;
    std::string new_cid = XmlDocument::Attribute(success, "cid");
    if (!new_cid.empty() && cid) *cid = new_cid;
    static const struct {
      const char* name;
      uint64_t DfsVerifyInfo::*field;
    } kFigures[] = {{"capacity", &DfsVerifyInfo::capacity},
                    {"spaceused", &DfsVerifyInfo::spaceused},
                    {"sizelimit", &DfsVerifyInfo::sizelimit}};
    for (const auto& f : kFigures) {
      std::string text = XmlDocument::Text(XmlDocument::FirstChild(success, f.name));
      // A figure that is absent keeps its earlier value in info, rather than being reset to 0.
      if (!text.empty()) info->*f.field = ParseU64(text);
    }
    return kNmmpOk;
  }
  ZLOG(qbase::kLogNormal, "Verify: Verify failed, %s", reply.c_str());
  const XMLElement* error = doc.FindElement("error");
  // A reply with neither a success element nor an error element, including text that is not XML at
  // all, counts as a rejection.
  if (!error) return kNmmpVerifyRejected;
  int32_t result = kNmmpOk;
  std::string error_text;
  for (const XMLElement* child = error->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    std::string name = child->Name();
    std::string text = XmlDocument::Text(child);
    if (name == "code") {
      info->code = ParseI32(text);
      // A code child always sets the result, even when it comes after a named error child; a named
      // child sets the result only while no code has been seen.
      result = MapVerifyCode(info->code);
    } else {
      // Keeps the text before the first '(' (for example, "Quota full (12)" gives "Quota full ");
      // when several named children are present, the last one's text wins.
      error_text = text.substr(0, text.find('('));
      if (result == kNmmpOk) result = name == "bad-request" ? kNmmpVerifyBadRequest
                                                            : kNmmpVerifyServerError;
    }
  }
  // Written even when no named child gave any text, so an earlier error string is cleared.
  info->error = error_text;
  if (error_walked) *error_walked = true;
  return result;
}

int32_t ParsePrepareSendReply(const std::string& reply, const std::string& file_name,
                              DfsUploadInfo* info) {
  XmlDocument doc;
  doc.Load(reply);
  if (const XMLElement* si = doc.FindElement("iq si")) {
    // Any status other than "ready" returns kNmmpNotReady before any field is written.
    if (XmlDocument::Attribute(si, "status") != "ready") return kNmmpNotReady;
    info->name = file_name;
    if (const XMLElement* file = XmlDocument::FirstChild(si, "file")) {
      std::string existlen = XmlDocument::Attribute(file, "existlen");
      info->exist = XmlDocument::Attribute(file, "exist") == "true";
      info->dupname = XmlDocument::Attribute(file, "dupname") == "true";
      if (!existlen.empty()) info->existlen = ParseU64(existlen);
      std::string name = XmlDocument::Attribute(file, "name");
      std::string decoded;
      // The server's base64 name replaces the local file_name only when dupname is true and the
      // name decodes; otherwise the name stays as given.
      if (info->dupname && !name.empty() && qbase::Base64Decode(name, &decoded))
        info->name = decoded;
      info->uri = ChildValue(file, "uri");
      info->url = CleanUrl(ChildValue(file, "url"));
      info->expiretime = ParseI64(ChildValue(file, "expiretime"));
    }
    // A ready reply without a uri still fails, because the uri is what every later send and check
    // needs.
    return info->uri.empty() ? kNmmpBadReply : kNmmpOk;
  }
  if (const XMLElement* error = doc.FindElement("iq error")) {
    const XMLElement* code = XmlDocument::FirstChild(error, "code");
    const XMLElement* desc = XmlDocument::FirstChild(error, "desc");
    const XMLElement* undefined = XmlDocument::FirstChild(error, "undefined-error");
    if (undefined) {
      info->error = XmlDocument::Text(undefined);
    } else {
      std::string code_text = XmlDocument::Text(code);
      if (!code_text.empty()) info->error = code_text;
      // desc is used only when info->error is still empty after the code, so a value already held
      // in info->error is kept. Every path through this point returns kNmmpBadReply.
      if (info->error.empty() && desc) info->error = XmlDocument::Text(desc);
    }
  }
  return kNmmpBadReply;
}

int32_t ParseFileListReply(const std::string& reply, bool with_owner,
                           const std::atomic<bool>* continue_flag,
                           std::vector<DfsFileInfo>* files) {
  XmlDocument doc;
  doc.Load(reply);
  const XMLElement* si = doc.FindElement("iq si");
  if (!si) return kNmmpBadReply;
  // Entries are appended to files, which is never cleared. After the first file element, every
  // following sibling element is read as an entry, whatever its name. A cleared flag stops the
  // loop early, but the result is still kNmmpOk with a partial list.
  for (const XMLElement* e = XmlDocument::FirstChild(si, "file"); e && FlagHolds(continue_flag);
       e = e->NextSiblingElement()) {
    DfsFileInfo f;
    f.name = XmlDocument::Attribute(e, "name");
    // The decode result is ignored, so localpath holds whatever the decoder left in it when the
    // base64 is bad.
    qbase::Base64Decode(XmlDocument::Attribute(e, "localpath"), &f.localpath);
    f.size = ParseU64(XmlDocument::Attribute(e, "size"));
    if (with_owner) {
      std::string owner = XmlDocument::Attribute(e, "owner");
      if (!owner.empty()) f.owner = owner;
    }
    f.existlen = ParseU64(XmlDocument::Attribute(e, "existlen"));
    // An entry counts as complete only when the server says so and size equals existlen; a reply
    // claiming completion with a short existlen therefore reads as incomplete.
    f.complete = XmlDocument::Attribute(e, "complete") == "true" && f.size == f.existlen;
    f.fid = XmlDocument::Attribute(e, "fid");
    f.url = CleanUrl(ChildValue(e, "url"));
    f.expiretime = ParseI64(ChildValue(e, "expiretime"));
    f.createtime = ParseI64(ChildValue(e, "createtime"));
    files->push_back(std::move(f));
  }
  return kNmmpOk;
}

int32_t ParseDeleteReply(const std::string& reply, const std::atomic<bool>* continue_flag,
                         std::map<std::string, bool>* results) {
  XmlDocument doc;
  doc.Load(reply);
  const XMLElement* iq = doc.FindElement("iq");
  if (!iq) return kNmmpBadReply;
  // Results are merged into the caller's map; a fid listed twice keeps its last delStatus, and a
  // missing fid attribute becomes the key "".
  for (const XMLElement* e = XmlDocument::FirstChild(iq, "file"); e && FlagHolds(continue_flag);
       e = e->NextSiblingElement()) {
    (*results)[XmlDocument::Attribute(e, "fid")] =
        XmlDocument::Attribute(e, "delStatus") == "true";
  }
  return kNmmpOk;
}

int32_t ParseCheckUriReply(const std::string& reply, bool* exist, bool* finish,
                           uint64_t* lack_offset) {
  *exist = false;
  *finish = false;
  XmlDocument doc;
  doc.Load(reply);
  if (const XMLElement* file = doc.FindElement("iq si file")) {
    *exist = XmlDocument::Attribute(file, "exist") == "true";
    *finish = XmlDocument::Attribute(file, "finish") == "true";
    std::string offset = XmlDocument::Attribute(XmlDocument::FirstChild(file, "lack"), "offset");
    // lack_offset keeps its earlier value when no lack offset is sent. Unlike exist and finish, it
    // is not reset, and the result is kNmmpOk even for input that does not parse.
    if (!offset.empty()) *lack_offset = ParseU64(offset);
  }
  return kNmmpOk;
}

int32_t ParseChunkReply(const std::string& reply, std::string* error) {
  XmlDocument doc;
  doc.Load(reply);
  const XMLElement* iq = doc.FindElement("iq");
  if (!iq) return kNmmpBadReply;
  if (XmlDocument::Attribute(iq, "type") == "ok") return kNmmpOk;
  // error is written only when an undefined-error element exists; otherwise it keeps its earlier
  // value.
  if (const XMLElement* undefined = doc.FindElement("iq error undefined-error"))
    *error = XmlDocument::Text(undefined);
  return kNmmpBadReply;
}

int32_t ParseFinishReply(const std::string& reply, std::string* error) {
  XmlDocument doc;
  doc.Load(reply);
  const XMLElement* iq = doc.FindElement("iq");
  if (!iq) return kNmmpBadReply;
  if (XmlDocument::Attribute(iq, "type") == "finish") return kNmmpOk;
  const XMLElement* err = XmlDocument::FirstChild(iq, "error");
  if (!err) return kNmmpBadReply;
  // An undefined-error always overwrites error, but desc fills it only when it is still empty.
  if (const XMLElement* undefined = XmlDocument::FirstChild(err, "undefined-error")) {
    *error = XmlDocument::Text(undefined);
  } else if (error->empty()) {
    if (const XMLElement* desc = XmlDocument::FirstChild(err, "desc"))
      *error = XmlDocument::Text(desc);
  }
  return kNmmpBadReply;
}

bool IsSendReady(const std::string& reply) {
  XmlDocument doc;
  doc.Load(reply);
  // True only for a status of exactly "ready" on the first si inside an iq.
  return XmlDocument::Attribute(doc.FindElement("iq si"), "status") == "ready";
}

}  // namespace dfs

// The file-service protocol's stanzas as they go on the wire, and the
// parsers of its replies. Pure functions: no socket, any thread.
//
// Every value put into a stanza is XML-escaped (& < > ' "), so a name or
// id holding those characters cannot change the stanza; ordinary values
// (letters, digits, Base64, '@', '.', '-') go in unchanged.
#ifndef DFS_NMMP_NMMP_STANZAS_H_
#define DFS_NMMP_NMMP_STANZAS_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dfs/nmmp/nmmp_records.h"

namespace dfs {

// Fixed values written into the stanzas.
constexpr char kNmmpStanzaId[] = "s2c1237708526573";
constexpr char kNmmpListSid[] = "123456";
constexpr char kNmmpTransferSid[] = "87654321";
constexpr char kNmmpCheckUriStanzaId[] = "12345678";
constexpr char kNmmpUploadDomain[] = "upload.dfs.zem";
constexpr char kNmmpManagementDomain[] = "manage.dfs.zem";
constexpr char kNmmpLogoutHost[] = "dfs.zem";

std::string XmlEscape(const std::string& value);

// The stanzas. |password| travels in clear inside the verify stanza, as the
// service reads it; SyncTcpSocket blanks it in the log.
std::string VerifyStanza(int32_t pid, const std::string& cid, const std::string& user,
                         const std::string& product, const std::string& group_id,
                         const std::string& password, const std::string& ip);
std::string PrepareSendStanza(const std::string& product, const std::string& file_name,
                              int64_t file_size, const std::string& md5_hex,
                              const std::string& local_path);
std::string SendStanza(const std::string& uri, uint64_t offset, uint64_t length, bool compress);
std::string TransferHeaderStanza(const std::string& uri);
std::string CheckUriStanza(const std::string& uri);
std::string ListStanza(const std::string& product, const std::string& group_id);
std::string GetFileInfoStanza(const std::string& product, const std::string& file_id);
std::string DeleteStanza(const std::string& product, const std::vector<std::string>& file_ids,
                         bool release);
std::string LogoutStanza();
std::string NoopStanza();

// The server code of a verify error reply, mapped to a result.
int32_t MapVerifyCode(int32_t server_code);

// A url attribute's value made usable: the HTML escapes the service leaves
// in it are undone or removed, CR LF is removed, and the value ends before
// its first remaining "&".
std::string CleanUrl(const std::string& value);

// The reply parsers. Each returns the operation's result code.
//
// Verify: 0 (|*cid| replaced when the reply carries one, the figures in
// |info|), 20009 for forbidsend (|info| untouched), 20002 for a reply that
// is neither success nor error, else the mapped code or error name (the
// server code and error text in |info|). |error_walked| (may be null) tells
// whether the result came from an error element's children.
int32_t ParseVerifyReply(const std::string& reply, std::string* cid, DfsVerifyInfo* info,
                         bool* error_walked);
// Preparesend: fills |info| (its name is |file_name| unless the server gave
// another); 0 with a uri, 2 when not "ready", else 20003 (the error text in
// |info|).
int32_t ParsePrepareSendReply(const std::string& reply, const std::string& file_name,
                              DfsUploadInfo* info);
// List (|with_owner| false) and getfileinfo (true): appends one record per
// element under "iq si", from its first "file" on, while |*continue_flag|
// holds (null: always). 0, or 20003 without "iq si".
int32_t ParseFileListReply(const std::string& reply, bool with_owner,
                           const std::atomic<bool>* continue_flag,
                           std::vector<DfsFileInfo>* files);
// Delete and release: |results|[fid] = delStatus is "true". 0, or 20003
// without "iq".
int32_t ParseDeleteReply(const std::string& reply, const std::atomic<bool>* continue_flag,
                         std::map<std::string, bool>* results);
// Checkuri: always 0; the flags and the offset of a missing part.
int32_t ParseCheckUriReply(const std::string& reply, bool* exist, bool* finish,
                           uint64_t* lack_offset);
// The answer to one data chunk: 0 for type "ok", else 20003 (the text of
// "undefined-error" in |*error| when present).
int32_t ParseChunkReply(const std::string& reply, std::string* error);
// The answer after the last chunk: 0 for type "finish", else 20003 (the
// text of "undefined-error", or of "desc" when |*error| is still empty).
int32_t ParseFinishReply(const std::string& reply, std::string* error);
// The answer to the send stanza: true for "iq si" with status "ready".
bool IsSendReady(const std::string& reply);

}  // namespace dfs

#endif  // DFS_NMMP_NMMP_STANZAS_H_

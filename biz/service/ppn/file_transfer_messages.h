// The file commands two peers exchange in chat-session messages (type 8)
// around a peer-to-peer transfer, their identifiers and texts, the cutting
// of long offers into parts, the clean-up of offered names, the checks a
// received path must pass before it touches the disk, and the resume
// records file "broken_files".
//
// Plain functions; the id counters are atomic, so any thread may call them.
#ifndef BIZ_SERVICE_PPN_FILE_TRANSFER_MESSAGES_H_
#define BIZ_SERVICE_PPN_FILE_TRANSFER_MESSAGES_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/util/property.h"

namespace ppn_file {

// File commands (1000 is local: an offer went out).
enum : uint32_t {
  kCmdOfferSent = 1000,
  kCmdOffer = 1001,
  kCmdAccept = 1002,
  kCmdCancel = 1003,
  kCmdAbort = 1004,
  kCmdRefuse = 1005,
  kCmdIgnore = 1006,
  kCmdResume = 1008,
  kCmdError = 1011,
};

// Message tags (session service, 50).
enum : uint32_t {
  kTagType = 0x320002,
  kTagCommand = 0x320003,
  kTagText = 0x320004,
  kTagPartFlag = 0x32000B,
  kTagMessageId = 0x32000C,
  kTagPartCount = 0x32000D,
  kTagPartIndex = 0x32000E,
  kTagCompletion = 0x320065,
};

constexpr uint32_t kFileCommandType = 8;
// Offers of this many bytes or more go in parts of kPartSize.
constexpr size_t kPartSize = 20480;

// The time text of ids: |when| in local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string IdTimeText(std::chrono::system_clock::time_point when);
// "%s@%d" of |time_text| (IdTimeText) and a process-wide counter from 1;
// without it, of the time now.
std::string NewFileId(const std::string& time_text);
std::string NewFileId();
// "G%s@%d", its own counter. The ids of one offer share one time text.
std::string NewGroupId(const std::string& time_text);
// Every byte below 31 and \ " < > : | * ? becomes "$"; a byte >= 0x80 is
// kept together with the byte after it.
std::string SanitizePath(const std::string& path);
// "%s::%s" with an empty part written "0".
std::string IdPair(const std::string& group_id, const std::string& file_id);
// The fields of a command text (split at every "::").
std::vector<std::string> SplitFields(const std::string& text);

// The messages that carry |text| for |command|: one whole message, or for
// an offer of kPartSize + 1 bytes or more, parts with flag 1, 2 .., 3, a
// shared message id (a new file id), the count and the index.
std::vector<Property> BuildCommandMessages(uint32_t command, const std::string& text);

// A received path cut into its parts: split at "/" and "\"; false for an
// empty path or any part that is empty, ".", ".." or holds a control byte,
// and for an absolute path.
bool SplitPeerPath(const std::string& path, std::vector<std::string>* parts);

// Creates |base| + "/" + each part as a folder in turn (mode 0777 before the
// umask), following no symbolic link on the way; |base| itself must exist.
// False when a part exists as something other than a real folder or
// cannot be made.
bool CreateFoldersBelow(const std::string& base, const std::vector<std::string>& parts);
// Opens |base|/|parts| for writing (creating the folders above it as
// CreateFoldersBelow); the last part is opened without following a link.
// |truncate| empties the file; otherwise it is kept. Null on failure.
FILE* OpenBelow(const std::string& base, const std::vector<std::string>& parts, bool truncate);

// A received file is written under its name with this suffix, beside where
// it goes, and takes its own name only once it is whole: a file of that name
// stays untouched until then, and a broken transfer leaves only the partial
// file (which a resume carries on).
constexpr char kPartialSuffix[] = ".zem-part";
// |parts| with the suffix on the last part.
std::vector<std::string> PartialParts(std::vector<std::string> parts);
// The path a resume record names (the partial file) for |path|, and back;
// a path without the suffix (a record naming the file itself) stays as it is.
std::string PartialPath(const std::string& path);
std::string FinalPath(const std::string& partial);
// Renames the partial file of |base|/|parts| to its own name (replacing
// what is there), walking the folders as OpenBelow does. False on failure.
bool FinishBelow(const std::string& base, const std::vector<std::string>& parts);
// Removes the partial file of |base|/|parts| (no error when it is missing).
void RemovePartialBelow(const std::string& base, const std::vector<std::string>& parts);

// The resume records: one MapProperty as the base library marshals it.
// Reading a missing or empty file gives no records; a damaged one gives
// none (false), and so does one that is not a regular file or is larger
// than kMaxBrokenFilesBytes (refused unread, with a log line).
constexpr size_t kMaxBrokenFilesBytes = 16u << 20;
bool LoadBrokenFiles(const std::string& path, MapProperty* records);
bool SaveBrokenFiles(const std::string& path, const MapProperty& records);

}  // namespace ppn_file

#endif  // BIZ_SERVICE_PPN_FILE_TRANSFER_MESSAGES_H_

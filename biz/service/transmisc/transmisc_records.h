// The client-to-client message of the transfer-misc service (id 10014,
// command 1): it tells a receiver where to fetch a chat picture that the
// sender uploaded to the file service. It travels inside the notify
// service's relay (service 12).
//
// Body: a StrProperty, i.e. a leading varstr (sent empty, ignored on
// arrival) and a property bag whose tags are plain field numbers:
//   2 MD5 (or "[emtc]" + MD5 + "\r\n" + more), 3 file name, 4 image type,
//   5 a second number the sender gave, 6 a text the sender gave,
//   8 the file reference the upload returned.
//
// Pure functions and plain values: any thread.
#ifndef BIZ_SERVICE_TRANSMISC_TRANSMISC_RECORDS_H_
#define BIZ_SERVICE_TRANSMISC_TRANSMISC_RECORDS_H_

#include <cstdint>
#include <string>

#include "base/util/marshall.h"
#include "base/util/property.h"

constexpr uint16_t kTransMiscMsg = 1;

enum TransMiscField : uint32_t {
  kMiscFieldMd5 = 2,
  kMiscFieldName = 3,
  kMiscFieldImageType = 4,
  kMiscFieldValue = 5,
  kMiscFieldText = 6,
  kMiscFieldRef = 8,
};

// What a received message says.
struct TransMiscMessage {
  std::string md5;   // lower-case hex, checked
  std::string name;  // the file name it is saved under (see ReceivedPictureName)
  int32_t image_type = 4;
  int32_t value = 3;
  std::string text;
  std::string file_ref;
};

// The MD5 a message's field 2 names: the text between "[emtc]" and a later
// "\r\n" when both are there, else the field whole.
std::string MessageMd5(const std::string& field);

// 32 hexadecimal digits (either case).
bool IsMd5Text(const std::string& text);
std::string LowerAscii(std::string text);

// |name| from a peer reduced to a plain file name that stays inside the
// folder it is appended to: the part after the last "/" or "\", without
// control characters; |fallback| when nothing usable is left ("", ".",
// "..").
std::string SafeFileName(const std::string& name, const std::string& fallback);

// The name a received picture is saved under: its MD5 (lower-case), with
// the announced name's extension when that is a picture's (".png", ".jpg",
// ".jpeg", ".gif", ".bmp", lower-cased). Never the sender's name itself: a
// later picture announced under an earlier one's name must not replace it,
// and a file of this name only ever holds content of this MD5 (a download
// takes the name only once its content matched).
std::string ReceivedPictureName(const std::string& md5, const std::string& announced);

// Reads a message body. False (|out| untouched) when the body does not read
// or its MD5 is not 32 hex digits. Fields 4 and 5 keep their defaults when
// absent.
bool ParseTransMiscMessage(const qbase::Unpack& body, TransMiscMessage* out);

#endif  // BIZ_SERVICE_TRANSMISC_TRANSMISC_RECORDS_H_

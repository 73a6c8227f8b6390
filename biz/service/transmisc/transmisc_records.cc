/*
 * Reads the transfer-misc message out of its property bag and turns names sent by a peer into
 * plain file names. ParseTransMiscMessage unmarshals a StrProperty, takes the MD5 from field 2
 * through MessageMd5, refuses it unless IsMd5Text accepts it, lower-cases it, and names the
 * picture with ReceivedPictureName. ReceivedPictureName uses SafeFileName to drop any folder part
 * before it keeps a picture extension. The functions keep no state.
 */
#include "biz/service/transmisc/transmisc_records.h"

#include <exception>

std::string MessageMd5(const std::string& field) {
  static const char kOpen[] = "[emtc]";
  const size_t open = field.find(kOpen);
  if (open != std::string::npos) {
    // sizeof counts the trailing NUL, so the -1 gives the marker's 6 characters; for "say
    // [emtc]…", open is 4 and start is 10.
    const size_t start = open + sizeof(kOpen) - 1;
    // The search starts after the marker, so a "\r\n" that comes before it is never taken as the
    // end.
    const size_t end = field.find("\r\n", start);
    if (end != std::string::npos) return field.substr(start, end - start);
  }
  return field;
}

bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string SafeFileName(const std::string& name, const std::string& fallback) {
  // Both separators count, so "..\\..\\win.ini" reduces to "win.ini" just as "../../etc/passwd"
  // reduces to "passwd".
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string clean;
  for (char c : base) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 names such as "猫.png" pass; "\x01ev\nil\x7f.png"
    // becomes "evil.png".
    if (u >= 0x20 && u != 0x7F) clean.push_back(c);
  }
  // This is checked after the folder part is gone, so "dir/" (nothing left) and "a/.." (left "..")
  // also give the fallback.
  if (clean.empty() || clean == "." || clean == "..") return fallback;
  return clean;
}

std::string ReceivedPictureName(const std::string& md5, const std::string& announced) {
  // With an empty fallback, an unusable name leaves no dot and yields the bare MD5.
  const std::string base = SafeFileName(announced, std::string());
  const size_t dot = base.rfind('.');
  // dot == 0 means a name like ".png" has no extension; "invoice.png.exe" yields "exe" and also
  // falls back to the bare MD5.
  if (dot == std::string::npos || dot == 0) return md5;
  const std::string extension = LowerAscii(base.substr(dot + 1));
  for (const char* known : {"png", "jpg", "jpeg", "gif", "bmp"}) {
    if (extension == known) return md5 + "." + extension;
  }
  return md5;
}

bool ParseTransMiscMessage(const qbase::Unpack& body, TransMiscMessage* out) {
  StrProperty message;
  try {
    message.unmarshal(body);
  } catch (const std::exception&) {
    return false;
  }
  const std::string md5 = MessageMd5(message.GetString(kMiscFieldMd5));
  if (!IsMd5Text(md5)) return false;
  TransMiscMessage m;
  m.md5 = LowerAscii(md5);
  m.name = ReceivedPictureName(m.md5, message.GetString(kMiscFieldName));
  if (message.Has(kMiscFieldImageType)) m.image_type = message.GetInt32(kMiscFieldImageType);
  if (message.Has(kMiscFieldValue)) m.value = message.GetInt32(kMiscFieldValue);
  m.text = message.GetString(kMiscFieldText);
  m.file_ref = message.GetString(kMiscFieldRef);
  *out = std::move(m);
  return true;
}

// Text conversion between UTF-8 and GB18030 (the Chinese national encoding,
// a superset of GBK) through the C library's iconv.
//
// Threads: any thread (every call opens its own converter).
#ifndef BASE_UTIL_GB18030_H_
#define BASE_UTIL_GB18030_H_

#include <string>

namespace qbase {

// Replace |out| with |gb| converted to UTF-8. False (|out| cleared) when
// |gb| is not valid GB18030 or the converter is missing.
bool GB18030ToUTF8(const std::string& gb, std::string* out);
// Replace |out| with |utf8| converted to GB18030. False (|out| cleared) when
// |utf8| is not valid UTF-8.
bool UTF8ToGB18030(const std::string& utf8, std::string* out);

}  // namespace qbase

#endif  // BASE_UTIL_GB18030_H_

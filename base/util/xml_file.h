// Reading XML files that come from outside the program (catalogues shipped
// beside it or chosen by the user): only regular files, only up to a size
// cap, and a clear reason when the file is refused.
//
// Threads: any thread.
#ifndef BASE_UTIL_XML_FILE_H_
#define BASE_UTIL_XML_FILE_H_

#include <cstdint>
#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace qbase {

// Parses |path| (read with ReadRegularFile of file_util.h) into |doc|.
// False, with |error| (when given) naming the file and the reason, when the
// file is missing, not a regular file, too large, unreadable, not
// well-formed XML or has no root element.
bool ReadXmlFile(const std::string& path, int64_t max_bytes, tinyxml2::XMLDocument* doc,
                 std::string* error = nullptr);

}  // namespace qbase

#endif  // BASE_UTIL_XML_FILE_H_

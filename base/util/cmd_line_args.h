// Splits a wide command line into arguments. A token that starts with a
// double quote runs to the next quote followed by white space or the end of
// the line; other tokens end at white space.
#ifndef BASE_UTIL_CMD_LINE_ARGS_H_
#define BASE_UTIL_CMD_LINE_ARGS_H_

#include <cstddef>
#include <vector>

namespace qbase {

class CmdLineArgs {
 public:
  explicit CmdLineArgs(const wchar_t* command_line);

  CmdLineArgs(const CmdLineArgs&) = delete;
  CmdLineArgs& operator=(const CmdLineArgs&) = delete;

  size_t size() const { return args_.size(); }
  bool empty() const { return args_.empty(); }
  const wchar_t* operator[](size_t i) const { return args_[i]; }
  std::vector<wchar_t*>::const_iterator begin() const { return args_.begin(); }
  std::vector<wchar_t*>::const_iterator end() const { return args_.end(); }

 private:
  std::vector<wchar_t> line_;   // owned copy, cut into tokens in place
  std::vector<wchar_t*> args_;  // point into line_
};

}  // namespace qbase

#endif  // BASE_UTIL_CMD_LINE_ARGS_H_

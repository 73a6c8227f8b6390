#include "base/util/cmd_line_args.h"

#include <cwchar>
#include <cwctype>

namespace qbase {

CmdLineArgs::CmdLineArgs(const wchar_t* command_line) {
  if (!command_line || !*command_line) return;
  line_.assign(command_line, command_line + std::wcslen(command_line) + 1);
  wchar_t* p = line_.data();
  while (*p) {
    while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
    if (!*p) break;
    wchar_t* token = p;
    if (*p == L'"') {
      token = ++p;
      // The closing quote is one followed by white space or the line's end;
      // quotes anywhere else stay in the argument.
      while (*p && !(*p == L'"' && (p[1] == 0 || std::iswspace(static_cast<wint_t>(p[1]))))) ++p;
    } else {
      while (*p && !std::iswspace(static_cast<wint_t>(*p))) ++p;
    }
    bool at_end = (*p == 0);
    *p = 0;
    if (*token) args_.push_back(token);
    if (at_end) break;
    ++p;
  }
}

}  // namespace qbase

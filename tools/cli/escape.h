// How zem-cli writes text that came from the network or a file on its
// event lines: every control character as a visible escape, so a peer's
// id, name or text can neither start a line of its own (a forged "kicked"
// or "file offer") nor steer the terminal. Any thread.
#ifndef TOOLS_CLI_ESCAPE_H_
#define TOOLS_CLI_ESCAPE_H_

#include <cstdio>
#include <string>

namespace zem_cli {

// "\n", "\r" and "\t" as those two characters, other bytes below 0x20 and
// DEL as "\xNN", and the UTF-8 C1 controls (U+0080..U+009F) as "\u00NN".
// Everything else, backslashes included, stays as it is.
inline std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      std::snprintf(hex, sizeof(hex), "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zem_cli

#endif  // TOOLS_CLI_ESCAPE_H_

// Runs the sqlcipher command line (Debian package sqlcipher) on a database
// file, to check our files from outside our own code. Test thread only.
#ifndef BASE_DB_TESTING_SQLCIPHER_CLI_H_
#define BASE_DB_TESTING_SQLCIPHER_CLI_H_

#include <cstdio>
#include <string>

namespace qdb {
namespace testing {

inline constexpr char kSqlcipherPath[] = "/usr/bin/sqlcipher";

// Runs the command line on |path| with |script| on its input and returns
// what it printed (standard output and error).
inline std::string RunSqlcipher(const std::string& path, const std::string& script) {
  std::string command = std::string(kSqlcipherPath) + " '" + path + "' 2>&1 <<'EOF'\n" + script +
                        "\nEOF\n";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace testing
}  // namespace qdb

#endif  // BASE_DB_TESTING_SQLCIPHER_CLI_H_

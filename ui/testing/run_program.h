// Runs an outside program (openssl, python3, iconv) with bytes on its
// standard input and collects its standard output, for checking our file
// formats against independent readers and writers.
//
// Plain fork/exec with files for the three streams: QProcess is avoided on
// purpose, because its way of starting children leaves ThreadSanitizer with
// a wrong picture of the parent's memory (false reports in later tests).
#ifndef UI_TESTING_RUN_PROGRAM_H_
#define UI_TESTING_RUN_PROGRAM_H_

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"

namespace zem_test {

struct ProgramResult {
  int exit_code = -1;  // -1: did not start or did not exit normally
  QByteArray out;
  QByteArray err;
};

inline ProgramResult RunProgram(const QString& program, const QStringList& args,
                                const QByteArray& input = QByteArray()) {
  ProgramResult result;
  TempDir dir;
  const std::string in_path = dir.Write("in", input.toStdString());
  const std::string out_path = dir.File("out");
  const std::string err_path = dir.File("err");
  std::vector<std::string> argv_text{program.toStdString()};
  for (const QString& a : args) argv_text.push_back(a.toStdString());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (!WIFEXITED(status)) return result;
  result.exit_code = WEXITSTATUS(status);
  QFile out(QString::fromStdString(out_path));
  if (out.open(QIODevice::ReadOnly)) result.out = out.readAll();
  QFile err(QString::fromStdString(err_path));
  if (err.open(QIODevice::ReadOnly)) result.err = err.readAll();
  return result;
}

// |data| through `openssl enc -aes-256-cbc` the way our encrypted files
// are made: key = SHA-256 of |pass_phrase| (derived by openssl too), zero
// IV, PKCS#7. Decrypts when |decrypt|.
inline ProgramResult OpensslAes256Cbc(const QByteArray& data, const QByteArray& pass_phrase,
                                      bool decrypt) {
  ProgramResult key = RunProgram("openssl", {"dgst", "-sha256", "-binary"}, pass_phrase);
  if (key.exit_code != 0) return key;
  return RunProgram("openssl",
                    {"enc", decrypt ? "-d" : "-e", "-aes-256-cbc", "-K",
                     QString::fromLatin1(key.out.toHex()), "-iv", QString(32, '0')},
                    data);
}

}  // namespace zem_test

#endif  // UI_TESTING_RUN_PROGRAM_H_

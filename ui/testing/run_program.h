// Runs an outside program (openssl, python3, iconv) with bytes on its
// standard input and collects its standard output, for checking our file
// formats against independent readers and writers.
#ifndef UI_TESTING_RUN_PROGRAM_H_
#define UI_TESTING_RUN_PROGRAM_H_

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zem_test {

struct ProgramResult {
  int exit_code = -1;  // -1: did not start, crashed or took over 60 s
  QByteArray out;
  QByteArray err;
};

inline ProgramResult RunProgram(const QString& program, const QStringList& args,
                                const QByteArray& input = QByteArray()) {
  ProgramResult result;
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted(30000)) return result;
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished(5000);
    return result;
  }
  result.exit_code = process.exitCode();
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

}  // namespace zem_test

#endif  // UI_TESTING_RUN_PROGRAM_H_

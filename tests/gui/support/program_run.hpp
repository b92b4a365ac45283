// Runs a test program of the project's as CI runs it, for the tests of its command line: no
// display of any kind, none of the shard or report variables that a sharded ctest may have set
// for the test itself, and no durations file or test history kept between the tests' runs (nor in
// the user's own folder). The caller's variables come on top.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>

namespace orvane::testsupport {

struct TProgramOutput {
  int Status = -1;  // -1 when the program crashed or did not end within two minutes
  QByteArray RawOut;
  QString Out;
  QString Err;
};

using TEnvironment = std::map<QString, QString>;

inline TProgramOutput RunProgram(const QString& AProgram, const QStringList& AArguments,
                                 const TEnvironment& AEnvironment = {}) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
        "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE", "XML_OUTPUT_FILE"})
    environment.remove(QString::fromLatin1(name));
  environment.insert(QStringLiteral("ORVANE_DURATIONS_FILE"), QString());
  environment.insert(QStringLiteral("ORVANE_HISTORY_FILE"), QString());
  for (const auto& [name, value] : AEnvironment)
    environment.insert(name, value);
  program.setProcessEnvironment(environment);
  program.start(AProgram, AArguments);
  TProgramOutput output;
  if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
    return output;
  output.Status = program.exitCode();
  output.RawOut = program.readAllStandardOutput();
  output.Out = QString::fromUtf8(output.RawOut);
  output.Err = QString::fromUtf8(program.readAllStandardError());
  return output;
}

}  // namespace orvane::testsupport

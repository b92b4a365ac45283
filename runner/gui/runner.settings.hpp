// TRunnerSettings: the runner window's settings file, an INI file, by default
// <config>/orvane/orvanetestcase.conf. It is read and written without a window.
//
// What cannot be used of a file is left at its default, and entries of its own that the file
// holds besides are kept when it is written. A damaged file (one Qt can read only in part) is
// copied whole to <file>.corrupt before anything replaces it, once per damaged file; when that
// name is taken, the copy is <file>.corrupt.1, .corrupt.2 and so on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "runner.worker.hpp"

namespace orvane::runner {

class TRunnerSettings {
 public:
  // AFile empty: nothing is read or written.
  explicit TRunnerSettings(QString AFile = DefaultFile());

  // <config>/orvane/orvanetestcase.conf, <config> being the user's configuration folder.
  static QString DefaultFile();
  // The same for another program linked with the runner: <config>/orvane/<AProgram>.conf.
  static QString DefaultFile(const QString& AProgram);
  const QString& File() const noexcept { return FFile; }
  // The folder of the file, and the file beside it that keeps how long each test took
  // (<folder>/<name>.durations); both empty when there is no file.
  QString Folder() const;
  QString DurationsFile() const;

  // Reads the file into the values below; a missing file leaves them at their defaults.
  void Load();
  // Writes the values below into the file, creating its folder; false when it cannot.
  // A damaged file is replaced only once it has been copied aside.
  bool Save();

  // Why the file could not be read or written, or where a damaged file was kept; empty when
  // nothing went wrong.
  const QString& Problem() const noexcept { return FProblem; }
  // The copy made of a damaged file, or empty.
  const QString& KeptCopy() const noexcept { return FKeptCopy; }

  // The registry paths of the nodes the file knows; a node it does not know is new since.
  QStringList Known;
  QStringList Ticked;
  QStringList Expanded;
  // The test executables added with File > Add Test Executable, shown again at the next start.
  QStringList Executables;
  QByteArray Geometry;
  QByteArray Splitter;
  bool InProcess = false;
  double TimeoutSeconds = kDefaultTimeoutSeconds;  // per test; 0 means none
  int Jobs = 0;  // workers of an isolated run; 0 means the machine's logical cores
  bool Shuffle = false;
  int UntilFailCount = kDefaultUntilFailCount;  // the most iterations of Run Until Failure

  static constexpr int kDefaultUntilFailCount = 100;
  static constexpr int kMostJobs = 1024;

 private:
  QByteArray Content() const;
  // Writes the content of a damaged file aside, unless this very content has been kept
  // already; false when it cannot, and then the file is not written either.
  bool KeepDamaged(const QByteArray& AContent);

  QString FFile;
  QString FProblem;
  QString FKeptCopy;
  QByteArray FKeptDigest;
};

}  // namespace orvane::runner

/*
 * Carries the runner window's state between an INI file and the public fields of TRunnerSettings.
 * Load copies usable values into the fields and Save writes the fields back; an empty path makes
 * both do nothing. Both hand a file that Qt finds malformed to KeepDamaged, which writes its raw
 * bytes beside it and remembers their digest. Failures do not raise: they are told in FProblem,
 * and Save also returns false.
 */
#include "runner.settings.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace orvane::runner {

namespace {

// These strings are the file format: the part before the slash is the INI section, the rest the
// key in it. After a rename, the value saved under the old key is no longer read.
const char* const kKnownKey = "tree/known";
const char* const kTickedKey = "tree/ticked";
const char* const kExpandedKey = "tree/expanded";
const char* const kGeometryKey = "window/geometry";
const char* const kSplitterKey = "window/splitter";
const char* const kInProcessKey = "run/inProcess";
const char* const kTimeoutKey = "run/timeoutSeconds";
const char* const kJobsKey = "run/jobs";
const char* const kExecutablesKey = "tree/executables";
const char* const kShuffleKey = "run/shuffle";
const char* const kUntilFailKey = "run/untilFailCount";

QStringList StringList(const QSettings& ASettings, const char* AKey) {
  // QSettings gives a one-entry list back from an INI file as a plain string, which converts to a
  // list of one; an absent key gives an empty list.
  const QVariant value = ASettings.value(QLatin1String(AKey));
  return value.canConvert<QStringList>() ? value.toStringList() : QStringList();
}

}  // namespace

TRunnerSettings::TRunnerSettings(QString AFile) : FFile(std::move(AFile)) {}

QString TRunnerSettings::DefaultFile() {
  return DefaultFile(QStringLiteral("orvanetestcase"));
}

QString TRunnerSettings::DefaultFile(const QString& AProgram) {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty())
    return {};
  return config + QStringLiteral("/orvane/") + AProgram + QStringLiteral(".conf");
}

QString TRunnerSettings::Folder() const {
  return FFile.isEmpty() ? QString() : QFileInfo(FFile).absolutePath();
}

QString TRunnerSettings::DurationsFile() const {
  if (FFile.isEmpty())
    return {};
  const QFileInfo file(FFile);
  // Only the last suffix is replaced: nightly.fast.conf gives nightly.fast.durations.
  return file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
         QStringLiteral(".durations");
}

void TRunnerSettings::Load() {
  if (FFile.isEmpty() || !QFileInfo::exists(FFile))
    return;
  QSettings settings(FFile, QSettings::IniFormat);
  if (settings.status() == QSettings::FormatError) {
    KeepDamaged(Content());
  } else if (settings.status() != QSettings::NoError) {
    FProblem = QStringLiteral("The settings file %1 could not be read.")
                   .arg(QDir::toNativeSeparators(FFile));
  }
  Known = StringList(settings, kKnownKey);
  Ticked = StringList(settings, kTickedKey);
  Expanded = StringList(settings, kExpandedKey);
  Executables = StringList(settings, kExecutablesKey);
  Geometry = settings.value(QLatin1String(kGeometryKey)).toByteArray();
  Splitter = settings.value(QLatin1String(kSplitterKey)).toByteArray();
  const QVariant inProcess = settings.value(QLatin1String(kInProcessKey));
  // Tested first because toBool turns an absent entry into false, which would overwrite the field.
  if (inProcess.isValid())
    InProcess = inProcess.toBool();
  bool ok = false;
  const double timeout = settings.value(QLatin1String(kTimeoutKey)).toDouble(&ok);
  // Text such as nan or inf converts with ok set, so it needs a test of its own; 0 passes, -1
  // leaves the field as it was.
  if (ok && std::isfinite(timeout) && timeout >= 0)
    TimeoutSeconds = timeout;
  const int jobs = settings.value(QLatin1String(kJobsKey)).toInt(&ok);
  // Out of range is dropped, not clamped: 1024 is taken, 1025 leaves Jobs unchanged.
  if (ok && jobs >= 0 && jobs <= kMostJobs)
    Jobs = jobs;
  const QVariant shuffle = settings.value(QLatin1String(kShuffleKey));
  if (shuffle.isValid())
    Shuffle = shuffle.toBool();
  const int untilFail = settings.value(QLatin1String(kUntilFailKey)).toInt(&ok);
  if (ok && untilFail >= 1)
    UntilFailCount = untilFail;
}

bool TRunnerSettings::Save() {
  if (FFile.isEmpty())
    return true;
  // Qt finds some damage only when it merges the file while writing it, after which the old
  // content is gone: it is read first, to be kept if that happens.
  const QByteArray before = Content();
  QSettings settings(FFile, QSettings::IniFormat);
  // Nothing has been changed yet, so returning here leaves the damaged file as it is.
  if (settings.status() == QSettings::FormatError && !KeepDamaged(before))
    return false;
  settings.setValue(QLatin1String(kKnownKey), Known);
  settings.setValue(QLatin1String(kTickedKey), Ticked);
  settings.setValue(QLatin1String(kExpandedKey), Expanded);
  settings.setValue(QLatin1String(kExecutablesKey), Executables);
  settings.setValue(QLatin1String(kGeometryKey), Geometry);
  settings.setValue(QLatin1String(kSplitterKey), Splitter);
  settings.setValue(QLatin1String(kInProcessKey), InProcess);
  settings.setValue(QLatin1String(kTimeoutKey), TimeoutSeconds);
  settings.setValue(QLatin1String(kJobsKey), Jobs);
  settings.setValue(QLatin1String(kShuffleKey), Shuffle);
  settings.setValue(QLatin1String(kUntilFailKey), UntilFailCount);
  settings.sync();
  // If the first check has already kept these bytes, the equal digest makes this call return true
  // without a second copy.
  if (settings.status() == QSettings::FormatError)
    return KeepDamaged(before);
  if (settings.status() != QSettings::NoError) {
    FProblem = QStringLiteral("The settings could not be written to %1.")
                   .arg(QDir::toNativeSeparators(FFile));
    return false;
  }
  return true;
}

QByteArray TRunnerSettings::Content() const {
  QFile file(FFile);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TRunnerSettings::KeepDamaged(const QByteArray& AContent) {
  const QByteArray digest = QCryptographicHash::hash(AContent, QCryptographicHash::Sha256);
  // FKeptDigest starts empty and a SHA-256 digest has 32 bytes, so the first call never matches. A
  // Load and a Save that meet the same damaged bytes make one copy.
  if (digest == FKeptDigest)
    return true;
  const QString base = FFile + QStringLiteral(".corrupt");
  // NewOnly never replaces a file, so an earlier copy stays as it is.
  for (int n = 0; n < 10000; ++n) {
    const QString name = n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
    QFile copy(name);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // A taken name moves on to the next: .corrupt, .corrupt.1, up to .corrupt.9999. Another
      // failure, such as a folder that cannot be written, would recur for the next names, so the
      // search ends.
      if (copy.exists())
        continue;
      break;
    }
    // write fills a buffer, so a full disk may show only at flush; a partial copy is removed
    // rather than left to pass for the whole content.
    if (copy.write(AContent) != AContent.size() || !copy.flush()) {
      copy.remove();
      break;
    }
    FKeptCopy = name;
    FKeptDigest = digest;
    FProblem = QStringLiteral("The settings file %1 was damaged; its old content is kept in %2.")
                   .arg(QDir::toNativeSeparators(FFile), QDir::toNativeSeparators(name));
    return true;
  }
  FProblem = QStringLiteral("The settings file %1 is damaged and could not be kept aside.")
                 .arg(QDir::toNativeSeparators(FFile));
  return false;
}

}  // namespace orvane::runner

// The runner's settings file without a window: values come back, what cannot be used keeps its
// default, other entries survive, and a damaged file is kept whole, once, under a fresh name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "runner.settings.hpp"

namespace orvane::runner {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts in an empty temporary
// folder of its own and cannot see another test's runner.conf or its kept copies.
class Settings : public ::testing::Test {
 protected:
  QString File() const { return FDir.filePath("runner.conf"); }
  // Replaces the whole file. The QFile is closed when it goes out of scope, so the bytes are on
  // disk once Write returns. A failed ASSERT_TRUE leaves only this helper, not the test that
  // called it.
  void Write(const QByteArray& AContent) const {
    QFile file(File());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AContent);
  }
  // The text "(missing)" keeps a file that cannot be opened apart from an empty one, and shows up
  // readably in a failed comparison.
  QByteArray Read(const QString& APath) const {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  }
  // Sorted by name, so the plain copy comes before the one ending in ".1". The pattern does not
  // match runner.conf itself.
  QStringList Copies() const {
    return QDir(FDir.path()).entryList({"runner.conf.corrupt*"}, QDir::Files, QDir::Name);
  }

  QTemporaryDir FDir;
};

TEST_F(Settings, ValuesComeBackAndOtherEntriesSurvive) {
  {
    // The block matters: QSettings writes its changes out at the latest in its destructor, so the
    // foreign entry is in the file before TRunnerSettings touches it.
    QSettings other(File(), QSettings::IniFormat);
    other.setValue("user/colour", "blue");
  }
  TRunnerSettings settings(File());
  settings.Known = {"A", "A/TCase", "A/TCase/One"};
  settings.Ticked = {"A/TCase/One"};
  settings.Expanded = {"A"};
  // The length counts two control bytes and the eight letters of "geometry", so the round trip
  // covers bytes that are not printable text.
  settings.Geometry = QByteArray("\x01\x02geometry", 10);
  settings.InProcess = true;
  settings.TimeoutSeconds = 2.5;
  ASSERT_TRUE(settings.Save()) << settings.Problem().toStdString();

  // A second object, so the values compared below come from the file and not from the memory of
  // the one that saved them.
  TRunnerSettings back(File());
  back.Load();
  EXPECT_TRUE(back.Problem().isEmpty()) << back.Problem().toStdString();
  EXPECT_EQ(back.Known, settings.Known);
  EXPECT_EQ(back.Ticked, settings.Ticked);
  EXPECT_EQ(back.Expanded, settings.Expanded);
  EXPECT_EQ(back.Geometry, settings.Geometry);
  EXPECT_TRUE(back.InProcess);
  EXPECT_EQ(back.TimeoutSeconds, 2.5);
  EXPECT_EQ(QSettings(File(), QSettings::IniFormat).value("user/colour").toString(), "blue");
  EXPECT_TRUE(Copies().isEmpty());
}

TEST_F(Settings, AMissingFileOrUnusableValuesKeepTheDefaults) {
  TRunnerSettings missing(File());
  missing.Load();
  EXPECT_TRUE(missing.Problem().isEmpty());
  EXPECT_FALSE(missing.InProcess);
  EXPECT_EQ(missing.TimeoutSeconds, kDefaultTimeoutSeconds);

  // "-3" is a number out of range and "soon" is no number. "nan" and "inf" do convert to a double,
  // and every ordering comparison with NaN is false, so a plain test for negative values would let
  // it through.
  for (const char* timeout : {"-3", "soon", "nan", "inf"}) {
    SCOPED_TRACE(timeout);
    {
      QSettings raw(File(), QSettings::IniFormat);
      raw.setValue("run/timeoutSeconds", timeout);
      raw.setValue("tree/ticked", 42);
    }
    TRunnerSettings settings(File());
    settings.Load();
    EXPECT_EQ(settings.TimeoutSeconds, kDefaultTimeoutSeconds);
    EXPECT_TRUE(Copies().isEmpty());
  }
}

TEST_F(Settings, TheRunChoicesComeBackAndUnusableOnesKeepTheirDefaults) {
  TRunnerSettings fresh(File());
  fresh.Load();
  EXPECT_EQ(fresh.Jobs, 0);
  EXPECT_FALSE(fresh.Shuffle);
  EXPECT_EQ(fresh.UntilFailCount, TRunnerSettings::kDefaultUntilFailCount);

  TRunnerSettings settings(File());
  settings.Jobs = 3;
  settings.Shuffle = true;
  settings.UntilFailCount = 7;
  ASSERT_TRUE(settings.Save());
  TRunnerSettings back(File());
  back.Load();
  EXPECT_EQ(back.Jobs, 3);
  EXPECT_TRUE(back.Shuffle);
  EXPECT_EQ(back.UntilFailCount, 7);

  struct TRow {
    const char* Jobs;
    const char* UntilFail;
  };
  // "0" is refused for the until-fail count, so its smallest usable value is above zero. "100000"
  // is a valid integer but too many jobs, and it falls back to 0 instead of being cut down to a
  // limit.
  for (const TRow& row : {TRow{"-1", "0"}, TRow{"x", "-5"}, TRow{"100000", "many"}}) {
    SCOPED_TRACE(row.Jobs);
    {
      QSettings raw(File(), QSettings::IniFormat);
      raw.setValue("run/jobs", row.Jobs);
      raw.setValue("run/untilFailCount", row.UntilFail);
    }
    TRunnerSettings read(File());
    read.Load();
    EXPECT_EQ(read.Jobs, 0);
    EXPECT_EQ(read.UntilFailCount, TRunnerSettings::kDefaultUntilFailCount);
  }
}

TEST_F(Settings, TheDurationsFileLivesBesideTheSettingsFile) {
  TRunnerSettings settings(File());
  EXPECT_EQ(settings.Folder(), QFileInfo(FDir.path()).absoluteFilePath());
  EXPECT_EQ(settings.DurationsFile(), FDir.filePath("runner.durations"));
  TRunnerSettings none{QString()};
  EXPECT_TRUE(none.Folder().isEmpty());
  EXPECT_TRUE(none.DurationsFile().isEmpty());
}

TEST_F(Settings, NothingIsReadOrWrittenWithoutAFile) {
  // A null file name means there is nowhere to store anything; Save still reports success, so
  // callers need no special case.
  TRunnerSettings settings{QString()};
  settings.Load();
  EXPECT_TRUE(settings.Save());
  EXPECT_TRUE(QDir(FDir.path()).isEmpty());
}

// Content is a QByteArray because damage may hold zero bytes; a row with such bytes must pass its
// length, or the content would end at the first zero.
struct TDamageRow {
  const char* Name;
  QByteArray Content;
};

// Damage that Qt finds when it reads the file, and damage it finds only when it writes it.
const TDamageRow kDamage[] = {
    {"a valid file with a trailing section line",
     "[tree]\nknown=Hostile/THostileCase/Passes\n[window"},
    {"a file cut to its first byte", "["},
    {"binary garbage",
     QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[[[tree]\n=\n\xff\xfe@Variant(\\0\n", 40)},
};

TEST_F(Settings, ADamagedFileIsKeptWholeBeforeItIsReplaced) {
  for (const TDamageRow& row : kDamage) {
    SCOPED_TRACE(row.Name);
    // All rows share one folder. A copy left by the row before would push the next one to a
    // numbered name and break the comparison below.
    for (const QString& copy : Copies())
      QFile::remove(FDir.filePath(copy));
    Write(row.Content);
    TRunnerSettings settings(File());
    settings.Load();
    settings.Ticked = {"X"};
    // The checks wait until after Save because some damage shows up only on writing; by then the
    // copy must exist whichever step noticed it.
    settings.Save();
    ASSERT_EQ(Copies(), QStringList{"runner.conf.corrupt"});
    EXPECT_EQ(Read(FDir.filePath("runner.conf.corrupt")), row.Content);
    EXPECT_EQ(settings.KeptCopy(), FDir.filePath("runner.conf.corrupt"));
    EXPECT_TRUE(settings.Problem().contains("runner.conf.corrupt"))
        << settings.Problem().toStdString();
    // Saving again keeps no second copy of the same damage.
    settings.Save();
    EXPECT_EQ(Copies(), QStringList{"runner.conf.corrupt"});
    TRunnerSettings after(File());
    after.Load();
    EXPECT_EQ(after.Ticked, QStringList{"X"});
  }
}

TEST_F(Settings, ALargeDamagedFileIsKeptWhole) {
  // 3 << 20 is 3145728 bytes, so a copy limited to a small buffer would come out shorter than the
  // content.
  QByteArray content = "[tree]\nknown=" + QByteArray(3 << 20, 'k') + "\n[window";
  Write(content);
  TRunnerSettings settings(File());
  settings.Load();
  settings.Save();
  EXPECT_EQ(Read(FDir.filePath("runner.conf.corrupt")), content);
}

TEST_F(Settings, ALaterDamageNeverOverwritesAnEarlierCopy) {
  Write("[");
  {
    TRunnerSettings first(File());
    first.Load();
    first.Save();
  }
  Write("[tree]\n[window");
  {
    TRunnerSettings second(File());
    second.Load();
    second.Save();
    // The plain name is taken by the first copy, so the second damage gets the first free number.
    EXPECT_EQ(second.KeptCopy(), FDir.filePath("runner.conf.corrupt.1"));
  }
  EXPECT_EQ(Copies(), (QStringList{"runner.conf.corrupt", "runner.conf.corrupt.1"}));
  EXPECT_EQ(Read(FDir.filePath("runner.conf.corrupt")), "[");
  EXPECT_EQ(Read(FDir.filePath("runner.conf.corrupt.1")), "[tree]\n[window");
}

TEST_F(Settings, AFileDamagedAfterLoadingIsKeptBeforeItIsWritten) {
  TRunnerSettings settings(File());
  // Load finds no file here, so nothing is known to be damaged; Save has to look at the file again
  // before it replaces it.
  settings.Load();
  Write("[tree]\nknown=a\n[window");
  settings.Save();
  EXPECT_EQ(Read(FDir.filePath("runner.conf.corrupt")), "[tree]\nknown=a\n[window");
}

}  // namespace
}  // namespace orvane::runner

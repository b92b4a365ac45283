// Runs a fixture program with an argv and reads its output through a framework's parser, as a
// source of tests would, so that a test sees the events a real run gives.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "runner.catch2.hpp"
#include "runner.doctest.hpp"
#include "runner.framework.hpp"
#include "runner.googletest.hpp"

namespace orvane::runner::frameworks::test {

enum class TKindOf { GoogleTest, Catch2, Doctest };

inline std::unique_ptr<TOutputParser> ParserFor(TKindOf AKind, TEventSink ASink) {
  switch (AKind) {
    case TKindOf::GoogleTest:
      return googletest::MakeOutputParser(std::move(ASink));
    case TKindOf::Catch2:
      return catch2::MakeOutputParser(std::move(ASink));
    case TKindOf::Doctest:
      return doctest::MakeOutputParser(std::move(ASink));
  }
  return nullptr;
}

struct TRun {
  TProbeResult Process;
  std::vector<TEvent> Events;
  bool Open = false;  // a test was open when the output ended
  std::string OpenSuite, OpenName;
  std::size_t Started = 0;

  // The tests that ended, as "suite/name=verdict" (Catch2: "name=verdict").
  std::vector<std::string> Ended() const {
    std::vector<std::string> ended;
    for (const TEvent& e : Events)
      if (e.Kind == TEvent::TKind::Ended)
        ended.push_back((e.Suite.empty() ? "" : e.Suite + "/") + e.Name + "=" +
                        (e.Verdict == TVerdict::Passed   ? "passed"
                         : e.Verdict == TVerdict::Failed ? "failed"
                                                         : "skipped"));
    return ended;
  }
  // The events of kind AKind between the start and the end of the test named AName.
  std::vector<TEvent> Of(const std::string& AName, TEvent::TKind AKind) const {
    std::vector<TEvent> found;
    bool inside = false;
    for (const TEvent& e : Events) {
      if (e.Kind == TEvent::TKind::Started)
        inside = e.Name == AName;
      else if (inside && e.Kind == AKind)
        found.push_back(e);
      if (e.Kind == TEvent::TKind::Ended)
        inside = false;
    }
    return found;
  }
};

// Feeds AStdout and AStderr whole, and collects the events.
inline TRun Parse(TKindOf AKind, const std::string& AStdout, const std::string& AStderr = {}) {
  TRun run;
  auto parser = ParserFor(AKind, [&](const TEvent& AEvent) { run.Events.push_back(AEvent); });
  parser->Feed(TStream::Stdout, AStdout);
  parser->Feed(TStream::Stderr, AStderr);
  parser->Finish();
  run.Open = parser->OpenTest(&run.OpenSuite, &run.OpenName);
  run.Started = parser->StartedCount();
  return run;
}

inline TRun RunProgram(TKindOf AKind, const char* AProgram, const QStringList& AArguments,
                       double ASeconds = 30) {
  TProbeResult process = ProbeProgram(QString::fromUtf8(AProgram), AArguments, ASeconds);
  TRun run = Parse(AKind, process.Stdout.toStdString(), process.Stderr.toStdString());
  run.Process = std::move(process);
  return run;
}

}  // namespace orvane::runner::frameworks::test

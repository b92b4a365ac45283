// The small programs that the managers' fuzz targets give their callbacks: a few steps each,
// decoded from the input once, run both by the callbacks of the real manager and by the model,
// which must then agree on everything that happened.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "support/fuzz.check.hpp"

namespace orvane::fuzz {

// What a script raises; distinct from every exception of the library.
struct TScriptRaise {
  std::uint32_t Serial;
};

struct TStep {
  std::uint8_t Kind;
  std::uint8_t A;
  std::uint8_t B;
};

constexpr std::size_t ScriptCount = 8;
using TScript = std::vector<TStep>;
using TScripts = std::array<TScript, ScriptCount>;

// ScriptCount scripts of up to four steps of AKinds kinds each.
inline TScripts DecodeScripts(TBytes& AIn, std::uint8_t AKinds) {
  TScripts scripts;
  for (TScript& script : scripts) {
    const std::uint32_t steps = AIn.Below(5);
    for (std::uint32_t i = 0; i < steps; ++i) {
      const auto kind = static_cast<std::uint8_t>(AIn.Below(AKinds));
      const std::uint8_t a = AIn.Byte();
      const std::uint8_t b = AIn.Byte();
      script.push_back(TStep{kind, a, b});
    }
  }
  return scripts;
}

// The subscription a step names for unsubscribing, the same on both sides: itself, the next one
// to be made, the last one made, or any (0 names none).
inline std::uint32_t Target(std::uint32_t ASelf, const TStep& AStep, std::uint32_t AMade) {
  switch (AStep.A % 4) {
    case 0:
      return ASelf;
    case 1:
      return ASelf + 1;
    case 2:
      return AMade;
    default:
      return AStep.B % (AMade + 2);
  }
}

// One more nested run while it lives.
struct TDepth {
  explicit TDepth(int& ADepth) noexcept : FDepth(ADepth) { ++FDepth; }
  ~TDepth() { --FDepth; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;
  int& FDepth;
};

// Runs the steps of a script until one of them destroys the manager (AGeneration moves on):
// nothing of the callback that runs it may be touched after that.
template <typename TDo>
void RunSteps(const TScript& AScript, const std::uint32_t& AGeneration, TDo ADo) {
  const std::uint32_t generation = AGeneration;
  for (const TStep& step : AScript) {
    ADo(step);
    if (AGeneration != generation)
      return;
  }
}

// What happened during one operation, in order, as the real side and the model each saw it.
using TLog = std::vector<std::int64_t>;

// What the real side and the model both keep: the log, the subscriptions made so far, the
// nested runs the current operation may still make, and how deep the runs are nested.
struct TSide {
  TLog Log;
  std::uint32_t Made = 0;
  int Budget = 0;
  int Depth = 0;

  // Appends to the log; the values are all computed before, so a nested run may log too.
  void Note(std::initializer_list<std::int64_t> ARecords) { Log.insert(Log.end(), ARecords); }
  void Note(std::int64_t ARecord) { Log.push_back(ARecord); }
};

inline void CheckSameLog(const TLog& AReal, const TLog& AModel) {
  if (AReal == AModel)
    return;
  std::fprintf(stderr, "real :");
  for (auto v : AReal)
    std::fprintf(stderr, " %lld", static_cast<long long>(v));
  std::fprintf(stderr, "\nmodel:");
  for (auto v : AModel)
    std::fprintf(stderr, " %lld", static_cast<long long>(v));
  std::fprintf(stderr, "\n");
  Fail("the manager and its model disagree", __FILE__, __LINE__);
}

// Runs one top-level operation on a side with ABudget nested runs, logging a script raise that
// reaches the top as ARaised and its serial.
template <typename TSideType, typename TOperation>
void Top(TSideType& ASide, int ABudget, std::int64_t ARaised, TOperation AOperation) {
  ASide.Log.clear();
  ASide.Budget = ABudget;
  try {
    AOperation(ASide);
  } catch (const TScriptRaise& e) {
    ASide.Note({ARaised, e.Serial});
  }
}

// After each operation: both sides logged the same and made as many subscriptions; a manager
// destroyed by it is replaced on both.
template <typename TReal, typename TModel>
void AgreeAndRenew(TReal& AReal, TModel& AModel) {
  CheckSameLog(AReal.Log, AModel.Log);
  FUZZ_CHECK(AReal.Made == AModel.Made);
  if (AReal.Gone()) {
    AReal.Renew();
    AModel.Renew();
  }
}

}  // namespace orvane::fuzz

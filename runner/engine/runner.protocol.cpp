/*
 * Turns messages about tests into single lines of text and back. On the way out, a builder such as
 * EndedFrame fills a TFrame with a kind and named fields, and Encode escapes each part and ends
 * the line. On the way in, Decode splits a line into a frame, from which IndexOf and ResultOf take
 * typed values. One table of result fields serves both directions, so writer and reader agree on
 * names and formats. Malformed text is reported by throwing std::invalid_argument, so whoever
 * reads frames must expect it.
 */
#include "runner.protocol.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace orvane::runner::protocol {

namespace {

using testing::TTestOutcome;
using testing::TTestResult;

// Covers the separators of a frame (space, '=', line feed) and '%' itself, so an escaped part can
// be split without ambiguity. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text as it is;
// the unsigned parameter matters, as a negative char would compare below 0x20.
bool NeedsEscape(unsigned char AByte) noexcept {
  return AByte < 0x20 || AByte == 0x7F || AByte == '%' || AByte == ' ' || AByte == '=';
}

int HexValue(char AChar) noexcept {
  if (AChar >= '0' && AChar <= '9')
    return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F')
    return AChar - 'A' + 10;
  if (AChar >= 'a' && AChar <= 'f')
    return AChar - 'a' + 10;
  return -1;
}

// std::to_chars ignores the locale and writes the shortest text that reads back as the same
// double, so a time survives the trip exactly.
std::string NumberText(double AValue) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

template <typename T>
T ParseNumber(std::string_view AText, const char* AWhat) {
  T value{};
  const auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  // The whole text must be the number: "12x", an empty text, a leading space and a value too large
  // for T are all refused.
  if (error != std::errc() || end != AText.data() + AText.size())
    throw std::invalid_argument(std::string("unreadable ") + AWhat + " \"" + std::string(AText) +
                                "\"");
  return value;
}

// Compares with the names OutcomeName writes, case included. A new outcome must join this list, or
// results carrying it cannot be read.
TTestOutcome ParseOutcome(std::string_view AText) {
  for (TTestOutcome outcome : {TTestOutcome::NotRun, TTestOutcome::Passed, TTestOutcome::Failed,
                               TTestOutcome::Error, TTestOutcome::Skipped})
    if (AText == testing::OutcomeName(outcome))
      return outcome;
  throw std::invalid_argument("unknown outcome \"" + std::string(AText) + "\"");
}

// One field of a result: its name in a frame, and how it is written and read back.
struct TResultField {
  std::string_view Name;
  std::string (*Write)(const TTestResult&);
  void (*Read)(TTestResult&, std::string_view);
};

// Member is a template argument, not a capture, so both lambdas convert to the plain function
// pointers TResultField holds.
template <std::string TTestResult::*Member>
TResultField StringField(std::string_view AName) {
  return {AName, [](const TTestResult& AResult) { return AResult.*Member; },
          [](TTestResult& AResult, std::string_view AValue) { AResult.*Member = AValue; }};
}

// Every field of a result but Test, the node, which only the runner's own process knows.
const TResultField kResultFields[] = {
    StringField<&TTestResult::SuitePath>("suite"),
    StringField<&TTestResult::ClassName>("class"),
    StringField<&TTestResult::TestName>("test"),
    {"outcome",
     [](const TTestResult& AResult) { return std::string(OutcomeName(AResult.Outcome)); },
     [](TTestResult& AResult, std::string_view AValue) { AResult.Outcome = ParseOutcome(AValue); }},
    StringField<&TTestResult::Message>("message"),
    StringField<&TTestResult::ExceptionClass>("exception"),
    StringField<&TTestResult::File>("file"),
    {"line", [](const TTestResult& AResult) { return std::to_string(AResult.Line); },
     [](TTestResult& AResult, std::string_view AValue) {
       AResult.Line = ParseNumber<std::uint_least32_t>(AValue, "line");
     }},
    {"seconds", [](const TTestResult& AResult) { return NumberText(AResult.ElapsedSeconds); },
     [](TTestResult& AResult, std::string_view AValue) {
       AResult.ElapsedSeconds = ParseNumber<double>(AValue, "time");
     }},
    // The failure list, a line per failure, "file line message", each part escaped on its own
    // (so no part holds a space or a line end) before the whole is escaped as a value.
    {"failures",
     [](const TTestResult& AResult) {
       std::string text;
       for (const testing::TFailureRecord& failure : AResult.Failures)
         text += Escape(failure.File) + ' ' + std::to_string(failure.Line) + ' ' +
                 Escape(failure.Message) + '\n';
       return text;
     },
     [](TTestResult& AResult, std::string_view AValue) {
       AResult.Failures.clear();
       while (!AValue.empty()) {
         const std::string_view line = AValue.substr(0, AValue.find('\n'));
         // The min lets a last line without a line feed end the loop instead of removing more than
         // is left.
         AValue.remove_prefix(std::min(AValue.size(), line.size() + 1));
         const std::size_t first = line.find(' ');
         // Without a first space the search starts at npos and finds nothing, so the one check of
         // second covers both missing separators. An empty message still passes, since its space
         // is there.
         const std::size_t second = line.find(' ', first == line.npos ? first : first + 1);
         if (second == std::string_view::npos)
           throw std::invalid_argument("unreadable failure \"" + std::string(line) + "\"");
         AResult.Failures.push_back(
             {Unescape(line.substr(second + 1)), Unescape(line.substr(0, first)),
              ParseNumber<std::uint_least32_t>(line.substr(first + 1, second - first - 1),
                                               "failure line")});
       }
     }},
};

}  // namespace

// The first field of that name wins, as Add never replaces one. The pointer is into Fields and may
// dangle after the next Add.
const std::string* TFrame::Field(std::string_view AName) const noexcept {
  for (const auto& [name, value] : Fields)
    if (name == AName)
      return &value;
  return nullptr;
}

TFrame& TFrame::Add(std::string_view AName, std::string_view AValue) {
  Fields.emplace_back(std::string(AName), std::string(AValue));
  return *this;
}

std::string Escape(std::string_view AValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(AValue.size());
  for (const char c : AValue) {
    // Without the cast, a byte above 0x7F could be negative where char is signed, and the shifts
    // below would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string Unescape(std::string_view AValue) {
  std::string text;
  text.reserve(AValue.size());
  for (std::size_t i = 0; i < AValue.size(); ++i) {
    if (AValue[i] != '%') {
      text += AValue[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" i + 2 equals the size, so it throws rather
    // than reading past the end.
    const int high = i + 2 < AValue.size() ? HexValue(AValue[i + 1]) : -1;
    const int low = i + 2 < AValue.size() ? HexValue(AValue[i + 2]) : -1;
    if (high < 0 || low < 0)
      throw std::invalid_argument("a '%' not followed by two hex digits");
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

std::string Encode(const TFrame& AFrame) {
  std::string line = Escape(AFrame.Kind);
  for (const auto& [name, value] : AFrame.Fields) {
    line += ' ';
    // Names are escaped as well, so the first '=' of a field is always the separator.
    line += Escape(name);
    line += '=';
    line += Escape(value);
  }
  line += '\n';
  return line;
}

// Expects the line without its line feed, which would otherwise stay in the last part. Splitting
// comes before unescaping, so an escaped space or '=' inside a value cannot be taken for a
// separator. "ended index=3" gives the kind "ended" and one field; a double or trailing space
// makes an empty field and throws.
TFrame Decode(std::string_view ALine) {
  TFrame frame;
  std::size_t end = ALine.find(' ');
  frame.Kind = Unescape(ALine.substr(0, end));
  if (frame.Kind.empty())
    throw std::invalid_argument("a frame without a kind");
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = ALine.find(' ', start);
    const std::string_view field = ALine.substr(start, end == ALine.npos ? end : end - start);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos || equals == 0)
      throw std::invalid_argument("a field without a name and '='");
    frame.Add(Unescape(field.substr(0, equals)), Unescape(field.substr(equals + 1)));
  }
  return frame;
}

TFrame StartedFrame(std::size_t AIndex) {
  TFrame frame{std::string(kStarted), {}};
  frame.Add("index", std::to_string(AIndex));
  return frame;
}

TFrame EndedFrame(std::size_t AIndex, const TTestResult& AResult) {
  TFrame frame{std::string(kEnded), {}};
  frame.Fields.reserve(1 + std::size(kResultFields));
  frame.Add("index", std::to_string(AIndex));
  for (const TResultField& field : kResultFields)
    frame.Add(field.Name, field.Write(AResult));
  return frame;
}

// Absent fields keep the defaults of TTestResult and unknown ones, such as "index", are ignored.
// Test is not filled in; the caller finds the node through the index.
TTestResult ResultOf(const TFrame& AFrame) {
  TTestResult result;
  for (const TResultField& field : kResultFields)
    if (const std::string* value = AFrame.Field(field.Name))
      field.Read(result, *value);
  return result;
}

// Any number that fits std::size_t is accepted, whatever the count of tests.
std::size_t IndexOf(const TFrame& AFrame) {
  const std::string* index = AFrame.Field("index");
  if (index == nullptr)
    throw std::invalid_argument("a " + AFrame.Kind + " frame without an index");
  return ParseNumber<std::size_t>(*index, "index");
}

TFrame RunFrame(std::size_t AIndex, std::string_view APath) {
  TFrame frame{std::string(kRun), {}};
  frame.Add("index", std::to_string(AIndex));
  frame.Add("path", APath);
  return frame;
}

TFrame OutputFrame(std::size_t AIndex, std::string_view AStream, std::string_view AData) {
  TFrame frame{std::string(kOutput), {}};
  // npos stands for output that belongs to no test. The field is then left out, and IndexOf would
  // throw on such a frame.
  if (AIndex != std::string_view::npos)
    frame.Add("index", std::to_string(AIndex));
  frame.Add("stream", AStream);
  frame.Add("data", AData);
  return frame;
}

// Escaping turns a line feed within a path into "%0A", so each line is exactly one path.
std::string EncodeTestList(const std::vector<std::string>& APaths) {
  std::string text;
  for (const std::string& path : APaths) {
    text += Escape(path);
    text += '\n';
  }
  return text;
}

std::vector<std::string> DecodeTestList(std::string_view AText) {
  std::vector<std::string> paths;
  while (!AText.empty()) {
    const std::size_t end = AText.find('\n');
    paths.push_back(Unescape(AText.substr(0, end)));
    // The final line feed ends the last path rather than starting an empty one: "a\nb\n" and
    // "a\nb" both give two paths, and an empty text gives none.
    AText.remove_prefix(end == std::string_view::npos ? AText.size() : end + 1);
  }
  return paths;
}

}  // namespace orvane::runner::protocol

// The reporter-XML reader: tags of known names, everything else text.
#include "runner.xmlstream.hpp"

#include <algorithm>

#include "runner.framework.hpp"

namespace orvane::runner::frameworks {

namespace {

// A question mark counts as part of a name, so "<?xml " gives the name "?xml", whose first
// character later tells ScanTag to accept "?>" as the end.
bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '?' || c == '.';
}
bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The first attribute of that name wins. The view points into the tag's own strings, so it must
// not outlive the tag, and a missing attribute looks the same as an empty one.
std::string_view TXmlTagStream::TTag::Attribute(std::string_view AName) const noexcept {
  for (const auto& [name, value] : Attributes)
    if (name == AName)
      return value;
  return {};
}

TXmlTagStream::TXmlTagStream(std::vector<std::string> AKnownNames,
                             std::function<void(const TTag&)> AOnTag,
                             std::function<void(std::string_view)> AOnText)
    : FKnown(std::move(AKnownNames)), FOnTag(std::move(AOnTag)), FOnText(std::move(AOnText)) {}

bool TXmlTagStream::Known(std::string_view AName) const {
  return std::find(FKnown.begin(), FKnown.end(), AName) != FKnown.end();
}

// Reads the tag at AStart ('<'): NotTag at the first byte that shows it is none, NeedMore when
// the buffer ends inside what could still be one.
TXmlTagStream::TScan TXmlTagStream::ScanTag(std::size_t AStart, std::size_t* AEnd,
                                            TTag* ATag) const {
  const std::string& s = FBuffer;
  std::size_t i = AStart + 1;
  if (i < s.size() && s[i] == '/') {
    ATag->Closing = true;
    ++i;
  }
  const std::size_t nameStart = i;
  while (i < s.size() && NameChar(s[i]))
    ++i;
  // A name that touches the end of the buffer may still grow: "<Test" could become "<TestCase"
  // with the next chunk, so it is not looked up until the byte after it is there.
  if (i == s.size())
    return i - AStart > kHoldLimit ? TScan::NotTag : TScan::NeedMore;
  ATag->Name = s.substr(nameStart, i - nameStart);
  if (!Known(ATag->Name) || !(Space(s[i]) || s[i] == '>' || s[i] == '/'))
    return TScan::NotTag;
  while (true) {
    while (i < s.size() && Space(s[i]))
      ++i;
    if (i == s.size())
      return i - AStart > kHoldLimit ? TScan::NotTag : TScan::NeedMore;
    if (s[i] == '>' || (s[i] == '?' && ATag->Name.front() == '?')) {
      if (s[i] == '?' && (i + 1 == s.size() || s[i + 1] != '>'))
        return i + 1 == s.size() ? TScan::NeedMore : TScan::NotTag;
      *AEnd = i + (s[i] == '?' ? 2 : 1);
      return TScan::Tag;
    }
    if (s[i] == '/') {
      if (i + 1 == s.size())
        return TScan::NeedMore;
      if (s[i + 1] != '>' || ATag->Closing)
        return TScan::NotTag;
      ATag->SelfClosing = true;
      *AEnd = i + 2;
      return TScan::Tag;
    }
    const std::size_t attrStart = i;
    while (i < s.size() && NameChar(s[i]))
      ++i;
    if (i + 2 > s.size())
      return i - AStart > kHoldLimit ? TScan::NotTag : TScan::NeedMore;
    if (i == attrStart || s[i] != '=' || (s[i + 1] != '"' && s[i + 1] != '\''))
      return TScan::NotTag;
    // Only the quote that opened the value closes it, so the '>' in a="x>y" does not end the tag.
    const std::size_t close = s.find(s[i + 1], i + 2);
    if (close == std::string::npos)
      return s.size() - AStart > kHoldLimit ? TScan::NotTag : TScan::NeedMore;
    ATag->Attributes.emplace_back(
        s.substr(attrStart, i - attrStart),
        detail::DecodeXmlText(std::string_view(s).substr(i + 2, close - i - 2)));
    i = close + 1;
  }
}

void TXmlTagStream::FlushText() {
  if (!FText.empty()) {
    // Emptied before the call, so that a callback that raises does not get the same text again
    // later.
    const std::string text = std::move(FText);
    FText.clear();
    FOnText(text);
  }
}

void TXmlTagStream::Feed(std::string_view AData) {
  // Past kHoldLimit the tag is scanned even without a '>', so that ScanTag can give it up as text
  // instead of holding input for ever.
  if (FWaiting && AData.find('>') == std::string_view::npos &&
      FBuffer.size() + AData.size() <= kHoldLimit) {
    FBuffer.append(AData);
    return;
  }
  FWaiting = false;
  FBuffer.append(AData);
  std::size_t done = 0;
  while (done < FBuffer.size()) {
    const std::size_t open = FBuffer.find('<', done);
    FText.append(FBuffer, done, (open == std::string::npos ? FBuffer.size() : open) - done);
    if (open == std::string::npos) {
      done = FBuffer.size();
      break;
    }
    // Fresh for each '<', since ScanTag fills it as it goes and a rejected scan leaves a name or
    // attributes behind.
    TTag tag;
    std::size_t end = 0;
    const TScan scan = ScanTag(open, &end, &tag);
    if (scan == TScan::NeedMore) {
      done = open;
      FWaiting = true;
      break;
    }
    if (scan == TScan::NotTag) {
      // Only the '<' itself becomes text and reading resumes right after it: in "<x<TestCase>" the
      // text is "<x" and the tag behind it is still found.
      FText.push_back('<');
      done = open + 1;
      continue;
    }
    // The text before the tag goes out first, which keeps the callbacks in stream order.
    FlushText();
    tag.Raw = FBuffer.substr(open, end - open);
    FOnTag(tag);
    done = end;
  }
  FBuffer.erase(0, done);
  if (FText.size() > kHoldLimit)
    FlushText();
}

void TXmlTagStream::Finish() {
  if (FWaiting) {  // what came since the last '>' may finish a tag or show it is none
    FWaiting = false;
    // With FWaiting cleared, the empty chunk gets past the early return and the held bytes are
    // scanned again; what still looks unfinished stays in FBuffer and is added to the text below.
    Feed({});
    FWaiting = false;
  }
  FText.append(FBuffer);
  FBuffer.clear();
  FlushText();
}

}  // namespace orvane::runner::frameworks

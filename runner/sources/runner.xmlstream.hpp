// TXmlTagStream: reads the XML that Catch2's and doctest's XML reporters write as they go, from
// a stream that also carries whatever the tests print with printf. Such output is not XML (a
// bare "a < b & c"), so no conforming parser can read the stream; this reader knows the
// reporter's element names and takes a '<' for a tag only when a known name follows it. Every
// other byte is text, handed on whole between two tags (raw: the caller decodes entities where
// the reporter escaped them), so the events do not depend on where the chunks were cut.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::runner::frameworks {

class TXmlTagStream {
 public:
  struct TTag {
    std::string Name;
    bool Closing = false;                                         // </Name>
    bool SelfClosing = false;                                     // <Name .../>
    std::vector<std::pair<std::string, std::string>> Attributes;  // values decoded
    std::string Raw;  // the tag as it came, for a caller that finds it out of place

    // The value of the attribute, or empty.
    std::string_view Attribute(std::string_view AName) const noexcept;
  };
  // At most this much text is held back before it is handed on, and a tag longer than this is
  // taken for text.
  static constexpr std::size_t kHoldLimit = 1 << 20;

  TXmlTagStream(std::vector<std::string> AKnownNames, std::function<void(const TTag&)> AOnTag,
                std::function<void(std::string_view)> AOnText);
  void Feed(std::string_view AData);
  // Hands on what is held back: an unfinished tag as text.
  void Finish();

 private:
  std::vector<std::string> FKnown;
  std::function<void(const TTag&)> FOnTag;
  std::function<void(std::string_view)> FOnText;
  std::string FBuffer;  // unread input, from the first byte not yet handed on
  std::string FText;    // text since the last tag
  // FBuffer starts with a tag that needs more input. Only a '>' can finish it, so it is read
  // again only when one comes: a long tag arriving a byte at a time costs no rescans.
  bool FWaiting = false;

  enum class TScan { Tag, NotTag, NeedMore };
  TScan ScanTag(std::size_t AStart, std::size_t* AEnd, TTag* ATag) const;
  bool Known(std::string_view AName) const;
  void FlushText();
};

}  // namespace orvane::runner::frameworks

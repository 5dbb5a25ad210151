#pragma once
// A parsed JSON document held as a flat list of its values, built in one validating pass: a
// deeply nested record (a configuration with its forms and components) is then walked level
// by level without its inner values being scanned again at every level.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_scan.hpp"

namespace korvel::json {

class Document {
 public:
  using Id = uint32_t;
  static constexpr Id kNone = UINT32_MAX;

  // Checks `text` as json::Parse does (the error reads "invalid JSON: ..."); values are views
  // into `text`, which must outlive the document.
  static Result<Document> Parse(std::string_view text);
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;  // names point into its own storage
  Document& operator=(const Document&) = delete;

  Id Root() const { return 0; }
  const Value& Get(Id id) const { return nodes_[id].value; }
  // The members of an object or the elements of an array, in document order.
  Id FirstChild(Id id) const { return nodes_[id].firstChild; }
  Id NextSibling(Id id) const { return nodes_[id].nextSibling; }
  // A member's name, escapes resolved.
  std::string_view Key(Id id) const { return nodes_[id].key; }
  // The last member of `object` whose name matches `key` exactly or ignoring case.
  std::optional<Id> FindMember(Id object, std::string_view key) const;

 private:
  Document() = default;
  struct Node {
    Value value;
    std::string_view key;
    Id firstChild = kNone;
    Id nextSibling = kNone;
  };
  std::vector<Node> nodes_;
  std::deque<std::string> decodedKeys_;  // names that had escapes; a deque keeps them in place
};

}  // namespace korvel::json

// A YAML node tree built from libyaml's events: first document only, aliases
// kept as alias nodes (never followed), merge keys not applied, duplicate
// mapping keys kept in order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zpa::yaml {

enum class Kind { Scalar, Sequence, Mapping, Alias };

struct Node {
  Node() = default;  // see json::Value
  Kind kind = Kind::Scalar;
  std::string value;   // scalar text, or the alias name
  std::string tag;     // explicit tag, if any
  bool plain = false;  // scalar written without quotes
  std::vector<Node> items;                      // Sequence
  std::vector<std::pair<Node, Node>> members;   // Mapping, in order
};

// Parses the first document; an empty stream gives a null-like empty scalar
// with `empty` set. Syntax errors carry libyaml's problem text and position.
struct Document {
  Node root;
  bool empty = false;
};
Result<Document> Parse(std::string_view data);

}  // namespace zpa::yaml

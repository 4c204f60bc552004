#include "codec/yaml.h"

#include <yaml.h>

#include <optional>
#include <string>

namespace zpa::yaml {

namespace {

// Deeper nesting than any real document needs. The tree is built without
// recursion, but code walking it may recurse, and so does its destructor.
constexpr size_t kMaxDepth = 1000;

class ParserGuard {
 public:
  explicit ParserGuard(yaml_parser_t& p) : p_(p) {}
  ~ParserGuard() { yaml_parser_delete(&p_); }

 private:
  yaml_parser_t& p_;
};

class EventGuard {
 public:
  explicit EventGuard(yaml_event_t& e) : e_(e) {}
  ~EventGuard() { yaml_event_delete(&e_); }

 private:
  yaml_event_t& e_;
};

std::string Text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// "yaml: line 3: mapping values are not allowed in this context"
Error ParserError(const yaml_parser_t& p) {
  std::string problem = p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  switch (p.error) {
    case YAML_MEMORY_ERROR: return Error("yaml: out of memory");
    case YAML_READER_ERROR:
      return Error("yaml: offset " + std::to_string(p.problem_offset) + ": " + problem);
    default: return Error("yaml: line " + std::to_string(p.problem_mark.line + 1) + ": " + problem);
  }
}

// A collection under construction; a mapping holds its pending key.
struct Frame {
  Node node;
  std::optional<Node> key;
};

}  // namespace

// One loop over the event stream that builds the tree; kept whole (and over
// 60 lines) because each event kind is a few lines of the same state.
Result<Document> Parse(std::string_view data) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Fail("yaml: out of memory");
  ParserGuard parserGuard(parser);
  // libyaml refuses a null buffer, which an empty view may carry.
  static const unsigned char none = 0;
  yaml_parser_set_input_string(
      &parser, data.empty() ? &none : reinterpret_cast<const unsigned char*>(data.data()),
      data.size());

  std::vector<Frame> stack;
  std::optional<Node> root;
  auto attach = [&](Node&& node) {
    if (stack.empty()) {
      root = std::move(node);
      return;
    }
    Frame& top = stack.back();
    if (top.node.kind == Kind::Sequence) {
      top.node.items.push_back(std::move(node));
    } else if (!top.key) {
      top.key = std::move(node);
    } else {
      top.node.members.emplace_back(std::move(*top.key), std::move(node));
      top.key.reset();
    }
  };

  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return Fail(ParserError(parser));
    EventGuard eventGuard(event);
    switch (event.type) {
      case YAML_STREAM_END_EVENT: {
        // No document at all: empty input, or only comments.
        Document doc;
        doc.empty = true;
        return doc;
      }
      case YAML_DOCUMENT_END_EVENT: {
        // Only the first document counts; the rest of the input is not read.
        Document doc;
        if (root) doc.root = std::move(*root);
        return doc;
      }
      case YAML_SCALAR_EVENT: {
        Node node;
        node.kind = Kind::Scalar;
        node.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        node.tag = Text(event.data.scalar.tag);
        node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        attach(std::move(node));
        break;
      }
      case YAML_ALIAS_EVENT: {
        Node node;
        node.kind = Kind::Alias;
        node.value = Text(event.data.alias.anchor);
        attach(std::move(node));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack.size() >= kMaxDepth) {
          return Fail("yaml: line " + std::to_string(event.start_mark.line + 1) +
                      ": nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        Frame frame;
        if (event.type == YAML_SEQUENCE_START_EVENT) {
          frame.node.kind = Kind::Sequence;
          frame.node.tag = Text(event.data.sequence_start.tag);
        } else {
          frame.node.kind = Kind::Mapping;
          frame.node.tag = Text(event.data.mapping_start.tag);
        }
        stack.push_back(std::move(frame));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Node node = std::move(stack.back().node);
        stack.pop_back();
        attach(std::move(node));
        break;
      }
      default:  // stream and document starts, no events
        break;
    }
  }
}

}  // namespace zpa::yaml

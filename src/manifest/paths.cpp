#include "manifest/paths.h"

#include <string>
#include <vector>

namespace zpa {
namespace {

std::vector<std::string_view> splitSlashes(std::string_view path) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      elements.push_back(path.substr(start));
      return elements;
    }
    elements.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string withLabel(std::string_view label, std::string_view rest) {
  std::string message(label);
  message += rest;
  return message;
}

}  // namespace

Status validatePackageRelativePath(std::string_view label, std::string_view path) {
  if (path.empty()) return Fail(withLabel(label, " is required"));
  if (path.find('\0') != std::string_view::npos) {
    return Fail(withLabel(label, " contains an invalid character"));
  }
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  if (slashed.find(':') != std::string::npos || slashed.front() == '/') {
    return Fail(withLabel(label, " must be package-relative"));
  }
  std::vector<std::string_view> elements = splitSlashes(slashed);
  for (std::string_view element : elements) {
    if (element == "..") return Fail(withLabel(label, " cannot contain .."));
  }
  // With no ".." left and no leading slash, cleaning only drops empty and "."
  // elements: the path names the root when nothing else is left, and is not
  // clean when anything was dropped.
  bool anyDropped = false;
  bool anyKept = false;
  for (std::string_view element : elements) {
    if (element.empty() || element == ".") {
      anyDropped = true;
    } else {
      anyKept = true;
    }
  }
  if (!anyKept) return Fail(withLabel(label, " must stay inside the package"));
  if (anyDropped) return Fail(withLabel(label, " must be a clean relative path"));
  return {};
}

Result<std::string> CleanPackagePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Fail("package path contains NUL");
  if (path.find('\\') != std::string_view::npos) {
    return Fail("package path must use forward slashes");
  }
  Status status = validatePackageRelativePath("package path", path);
  if (!status) return std::unexpected(status.error());
  return std::string(path);
}

Status validateHTTPPath(std::string_view label, std::string_view path) {
  if (path.empty() || path.front() != '/') return Fail(withLabel(label, " must start with /"));
  if (path.find("://") != std::string_view::npos ||
      path.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(withLabel(label, " must be an HTTP path"));
  }
  for (std::string_view element : splitSlashes(path)) {
    if (element == "..") return Fail(withLabel(label, " cannot contain .."));
  }
  return {};
}

}  // namespace zpa

/*
 * Validates package-relative paths and HTTP paths, returning the first problem found as a Status.
 * Package paths are split on both slash kinds. They must have no "..", no empty or "." element,
 * and at least one real element. CheckPackagePath also refuses backslashes, and CleanPackagePath
 * returns an accepted path unchanged.
 */
#include "manifest/paths.h"

#include <string>
#include <vector>

namespace zpa {
namespace {

// Splits on '/' only and keeps empty elements: "/a//b" gives "", "a", "" and "b".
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
  // A backslash counts as a slash.
  if (path.find(':') != std::string_view::npos || path.front() == '/' || path.front() == '\\') {
    return Fail(withLabel(label, " must be package-relative"));
  }
  // With no ".." and no leading slash, cleaning only drops empty and "."
  // elements: the path names the root when nothing else is left, and is not
  // clean when anything was dropped. A ".." anywhere is reported first.
  bool anyDropped = false;
  bool anyKept = false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find_first_of("/\\", start);
    const std::string_view element = path.substr(start, slash - start);
    // Returned at once, so "./../a" reports ".." rather than the dropped ".".
    if (element == "..") return Fail(withLabel(label, " cannot contain .."));
    if (element.empty() || element == ".") {
      anyDropped = true;
    } else {
      anyKept = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // "." and "./" keep nothing and fail here. "a/./b" and "a/" keep "a" but drop an element, so
  // they fail as unclean.
  if (!anyKept) return Fail(withLabel(label, " must stay inside the package"));
  if (anyDropped) return Fail(withLabel(label, " must be a clean relative path"));
  return {};
}

Status CheckPackagePath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Fail("package path contains NUL");
  if (path.find('\\') != std::string_view::npos) {
    return Fail("package path must use forward slashes");
  }
  return validatePackageRelativePath("package path", path);
}

Result<std::string> CleanPackagePath(std::string_view path) {
  // Every accepted path is already clean, so no rewriting is needed.
  if (Status status = CheckPackagePath(path); !status) return Fail(status.error());
  return std::string(path);
}

Status validateHTTPPath(std::string_view label, std::string_view path) {
  if (path.empty() || path.front() != '/') return Fail(withLabel(label, " must start with /"));
  if (path.find("://") != std::string_view::npos ||
      path.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(withLabel(label, " must be an HTTP path"));
  }
  // Only a ".." element fails here; empty and "." elements, as in "/a//./b", are allowed.
  for (std::string_view element : splitSlashes(path)) {
    if (element == "..") return Fail(withLabel(label, " cannot contain .."));
  }
  return {};
}

}  // namespace zpa

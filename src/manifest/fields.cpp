/*
 * Checks the ${field.<name>} references and ${...} variables that native arguments and wizard
 * environment bindings may use, along with the names and keys those references carry. Name and key
 * shapes are whole-text RE2 matches, each compiled once. Reserved words and runtime variables are
 * fixed tables searched linearly. The validators return the first failure as a Status whose
 * message names the label, key or 1-based argument number. fieldNamesInArgument and
 * nativeArgumentsUseWizardFields only report which valid field names appear.
 */
#include "manifest/fields.h"

#include <re2/re2.h>

#include <array>
#include <string>

#include "core/text.h"

namespace zpa {
namespace {

constexpr std::string_view kFieldPrefix = "${field.";

constexpr std::array<std::string_view, 14> kReservedFieldNames = {
    "schema", "id",     "version", "name",    "description", "runtime",  "web",
    "native", "docker", "wizard",  "install", "config",      "bindings", "fields",
};

constexpr std::array<std::string_view, 15> kReservedEnvironmentNames = {
    "PATH",    "HOME",   "PWD", "USER", "LOGNAME", "SHELL",    "TERM",   "HOSTNAME",
    "DISPLAY", "TMPDIR", "TMP", "TEMP", "LANG",    "LANGUAGE", "LC_ALL",
};

// Any key starting with one of these is reserved, so a wizard binding can never set a ZORVA_
// runtime variable.
constexpr std::array<std::string_view, 5> kReservedEnvironmentPrefixes = {
    "ZORVA_", "COMPOSE_", "DOCKER_", "LC_", "XDG_",
};

constexpr std::array<std::string_view, 10> kRuntimeVariables = {
    "ZORVA_APP_ID",  "ZORVA_APP_VERSION", "ZORVA_APP_ROOT", "ZORVA_DATA_DIR", "ZORVA_VAR_DIR",
    "ZORVA_RUN_DIR", "ZORVA_LOG_DIR",     "ZORVA_SOCKET",   "ZORVA_PORT",     "ZORVA_BASE_PATH",
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  for (std::string_view entry : set) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace

bool IsFieldName(std::string_view name) {
  // One leading lower-case letter plus up to 63 more, so at most 64 characters. FullMatch requires
  // the whole text, so a trailing newline fails.
  static const RE2 pattern("^[a-z][a-z0-9_]{0,63}$");
  return RE2::FullMatch(name, pattern);
}

bool IsEnvironmentKey(std::string_view name) {
  static const RE2 pattern("^[A-Za-z_][A-Za-z0-9_]{0,63}$");
  return RE2::FullMatch(name, pattern);
}

bool IsReservedFieldName(std::string_view name) { return contains(kReservedFieldNames, name); }

bool isReservedEnvironmentKey(std::string_view name) {
  if (contains(kReservedEnvironmentNames, name)) return true;
  for (std::string_view prefix : kReservedEnvironmentPrefixes) {
    if (HasPrefix(name, prefix)) return true;
  }
  return false;
}

bool isRuntimeEnvironmentKey(std::string_view name) {
  // Every listed runtime variable starts with ZORVA_, so the prefix test only spares the table
  // search for other names.
  return HasPrefix(name, "ZORVA_") && contains(kRuntimeVariables, name);
}

std::optional<std::string> wizardFieldName(std::string_view text) {
  text = TrimSpace(text);
  // Only whitespace around the whole reference is trimmed. Since the prefix ends in '.' and the
  // suffix is '}', a match has at least nine characters.
  if (!HasPrefix(text, kFieldPrefix) || !HasSuffix(text, "}")) return std::nullopt;
  std::string_view name = text.substr(kFieldPrefix.size());
  // For "${field.a}}" the name left here is "a}", and for "${field.}" it is empty; the pattern
  // rejects both.
  name.remove_suffix(1);
  if (!IsFieldName(name)) return std::nullopt;
  return std::string(name);
}

Status validateFieldReference(std::string_view label, std::string_view value) {
  std::optional<std::string> name = wizardFieldName(value);
  if (!name) return Fail(std::string(label) + " must be exactly ${field.<name>}");
  if (IsReservedFieldName(*name)) {
    return Fail(std::string(label) + " references a reserved field name " + Quote(*name));
  }
  return {};
}

Status validateWizardEnvironment(std::string_view kind,
                                 const std::map<std::string, std::string>& env) {
  // The map iterates in key order, so when several keys are bad, the smallest in byte order is
  // reported. Shape is checked before the reserved lists, so "1ABC" gets the pattern message.
  for (const auto& [key, value] : env) {
    if (!IsEnvironmentKey(key)) {
      return Fail("wizard " + std::string(kind) + " env key " + Quote(key) +
                  " must match ^[A-Za-z_][A-Za-z0-9_]{0,63}$");
    }
    if (isReservedEnvironmentKey(key)) {
      return Fail("wizard " + std::string(kind) + " env key " + Quote(key) + " is reserved");
    }
    Status status =
        validateFieldReference("wizard.bindings." + std::string(kind) + ".env." + key, value);
    if (!status) return status;
  }
  return {};
}

Status validateArgumentTemplate(size_t index, std::string_view argument) {
  const std::string number = std::to_string(index + 1);
  size_t pos = 0;
  while (true) {
    // Only "${" opens a variable, so a lone "$", "$HOME" or a stray "}" outside a variable passes.
    size_t open = argument.find("${", pos);
    if (open == std::string_view::npos) return {};
    // The first '}' ends the variable, so nothing nests. For "${ZORVA_PORT}${" the first variable
    // closes at index 12 and the scan resumes at 13. The second "${" then finds no '}' and is
    // reported as unterminated.
    size_t close = argument.find('}', open + 2);
    if (close == std::string_view::npos) {
      return Fail("native argument " + number + " contains an unterminated variable");
    }
    std::string_view inner = argument.substr(open + 2, close - open - 2);
    if (HasPrefix(inner, "field.")) {
      // Wrapping the inner text again reuses wizardFieldName's checks. An empty "${}" skips this
      // branch and is reported as an unsupported variable with an empty name.
      std::optional<std::string> name = wizardFieldName("${" + std::string(inner) + "}");
      if (!name) {
        return Fail("native argument " + number + " uses an invalid field reference ${" +
                    std::string(inner) + "}");
      }
      if (IsReservedFieldName(*name)) {
        return Fail("native argument " + number + " references a reserved field name " +
                    Quote(*name));
      }
    } else if (!isRuntimeEnvironmentKey(inner)) {
      return Fail("native argument " + number + " uses unsupported variable " + std::string(inner));
    }
    pos = close + 1;
  }
}

Status validateArgumentFieldReferences(const std::optional<NativeSpec>& native) {
  if (!native) return {};
  for (size_t i = 0; i < native->Args.size(); ++i) {
    Status status = validateArgumentTemplate(i, native->Args[i]);
    if (!status) return status;
  }
  return {};
}

std::vector<std::string> fieldNamesInArgument(std::string_view argument) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (true) {
    // Unlike validateArgumentTemplate, this skips invalid names silently and keeps duplicates in
    // order, so "${field.A}${field.ok}" yields only "ok".
    size_t open = argument.find(kFieldPrefix, pos);
    if (open == std::string_view::npos) return names;
    size_t start = open + kFieldPrefix.size();
    size_t close = argument.find('}', start);
    // An unterminated reference ends the scan, keeping the names already found.
    if (close == std::string_view::npos) return names;
    std::string_view name = argument.substr(start, close - start);
    if (IsFieldName(name)) names.emplace_back(name);
    pos = close + 1;
  }
}

bool nativeArgumentsUseWizardFields(const std::optional<NativeSpec>& native) {
  if (!native) return false;
  for (const std::string& argument : native->Args) {
    if (!fieldNamesInArgument(argument).empty()) return true;
  }
  return false;
}

Status rejectFieldReferencesInPaths(
    const std::vector<std::pair<std::string, std::string>>& labelsAndPaths) {
  for (const auto& [label, path] : labelsAndPaths) {
    // Only the "${field." prefix is refused, so other ${...} text in a path passes. The first
    // offending entry in list order is the one reported.
    if (!path.empty() && path.find(kFieldPrefix) != std::string::npos) {
      return Fail(label + " cannot contain a wizard field reference");
    }
  }
  return {};
}

}  // namespace zpa

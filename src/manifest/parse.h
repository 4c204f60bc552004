// The one way manifest bytes become an accepted Manifest (decode, normalise,
// validate), the rules every manifest must satisfy, and the store defaults.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "io/env.h"
#include "manifest/manifest.h"

namespace zpa {

Result<Manifest> ParseManifest(std::string_view data);
// Reads the whole file and parses it; read errors are returned unchanged.
Result<Manifest> LoadManifest(Env& env, const std::string& path);
Status Validate(const Manifest& m);
Status validateWizard(const Manifest& m);
Status validateStore(const Manifest& m);

struct StoreDefaults {
  Manifest AppManifest;
  std::vector<std::string> Filled;  // "store", "category", ... in table order
};
StoreDefaults ApplyStoreDefaults(const Manifest& m);

// Normalisation (in place) and its helpers.
void normalize(Manifest& m);
std::string normalizeRelativePath(std::string_view path);
std::string normalizeHTTPPath(std::string_view path);
std::string NormalizeArchitecture(std::string_view name);
std::vector<std::string> NormalizeArchitectures(const std::vector<std::string>& names);

// The canonical encoding, without a final newline (writers add one).
std::string EncodeManifest(const Manifest& m);

// True when the whole id matches ^[a-z0-9][a-z0-9._-]{2,63}$.
bool ValidAppID(std::string_view id);
// True when the whole text is a Semantic Versioning 2.0.0 version.
bool ValidVersion(std::string_view version);
// Whether the path ends in an extension an icon may have (".png", ".svg", ...,
// in any case).
bool HasIconExtension(std::string_view path);
// The extension of the icon path's last element, with its dot, in lower case
// ("assets/Logo.PNG" gives ".png"), or empty when that element has no dot.
// A backslash ends an element as a slash does, so that no separator of
// either kind is ever part of an extension.
std::string IconExtension(std::string_view iconPath);

// "none", "install", "config" or "install+config".
std::string WizardSummary(const Manifest& m);

}  // namespace zpa

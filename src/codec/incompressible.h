// Tells data that deflate cannot shrink (already compressed images, archives)
// from data it can, cheaply, so that such data is stored rather than searched
// for matches it does not have.
#pragma once

#include <string_view>

namespace zpa {

// Whether deflating `block` after `dictionary` (the window before it) would
// save next to nothing: its bytes are spread nearly evenly over all 256
// values, so coding them cannot pay, and almost none of it repeats what came
// before within the deflate window. Integer arithmetic only, so that the
// answer, and with it the package's bytes, is the same on every machine.
bool LooksIncompressible(std::string_view dictionary, std::string_view block);

}  // namespace zpa

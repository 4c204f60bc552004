// CRC-32 as gzip uses it, folded with carry-less multiplication where the
// processor has it (several times zlib's table-driven speed), zlib otherwise.
#pragma once

#include <cstdint>
#include <string_view>

namespace zpa {

// Continues `crc` (0 to start) over `data`, as zlib's crc32() does.
uint32_t Crc32(uint32_t crc, std::string_view data);

// The ways Crc32 may take, fastest last; for tests, which try each one this
// processor has.
enum class Crc32Path { Table, Fold128 };
bool Crc32PathAvailable(Crc32Path path);
uint32_t Crc32Using(Crc32Path path, uint32_t crc, std::string_view data);

}  // namespace zpa

// Turns off one GCC warning for the code between ZPA_GCC_IGNORE_BEGIN and
// ZPA_GCC_IGNORE_END, where that warning is known to be a false positive of
// the compiler; other compilers (clang builds the fuzz targets) see nothing.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define ZPA_GCC_PRAGMA(text) _Pragma(#text)
#define ZPA_GCC_IGNORE_BEGIN(warning) \
  _Pragma("GCC diagnostic push") ZPA_GCC_PRAGMA(GCC diagnostic ignored warning)
#define ZPA_GCC_IGNORE_END _Pragma("GCC diagnostic pop")
#else
#define ZPA_GCC_IGNORE_BEGIN(warning)
#define ZPA_GCC_IGNORE_END
#endif

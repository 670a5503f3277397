// mingw-w64's <windows.h>, plus what the Windows SDK's defines for C++ and mingw's does not:
// the min and max macros, unless the build defines NOMINMAX (libstdc++ defines NOMINMAX by
// itself, so build_settings.h notes the build's own). Code that needs NOMINMAX and lacks it
// fails here as it would with the SDK.
#include_next <windows.h>

#ifndef QUILLMAR_CHECK_BUILD_NOMINMAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif

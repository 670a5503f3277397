// Force-included first into every C++ source of the MSVC-mode check (toolchain.cmake): notes
// whether the build defines NOMINMAX, before mingw-w64's libstdc++ defines it on its own.
#ifdef NOMINMAX
#define QUILLMAR_CHECK_BUILD_NOMINMAX 1
#endif

#ifndef FLUTTER_STANDIN_FLUTTER_TEXTURE_REGISTRAR_H_
#define FLUTTER_STANDIN_FLUTTER_TEXTURE_REGISTRAR_H_

#include "flutter_export.h"

#if defined(__cplusplus)
extern "C" {
#endif

// The engine's texture registrar. This stand-in hands it out but offers no
// texture operations: no plugin built against it draws textures.
typedef struct FlutterDesktopTextureRegistrar* FlutterDesktopTextureRegistrarRef;

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_STANDIN_FLUTTER_TEXTURE_REGISTRAR_H_

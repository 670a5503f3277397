#ifndef FLUTTER_STANDIN_TEXTURE_REGISTRAR_H_
#define FLUTTER_STANDIN_TEXTURE_REGISTRAR_H_

namespace flutter {

// The engine's texture registrar as plugins see it. This stand-in exposes no
// texture operations; it exists so that a registrar is shaped as plugins expect.
class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_TEXTURE_REGISTRAR_H_

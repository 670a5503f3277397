#ifndef FLUTTER_STANDIN_STANDARD_CODEC_SERIALIZER_H_
#define FLUTTER_STANDIN_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "byte_streams.h"
#include "encodable_value.h"

namespace flutter {

// Reads and writes EncodableValues in the standard wire format. Subclasses
// handle CustomEncodableValue by overriding ReadValueOfType and WriteValue.
class StandardCodecSerializer {
 public:
  virtual ~StandardCodecSerializer();

  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The serializer for the standard types only.
  static const StandardCodecSerializer& GetInstance();

  // Reads one value; on malformed input marks `stream` failed and returns null.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Writes one value; a value it cannot write marks `stream` failed.
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 protected:
  StandardCodecSerializer();

  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

  // Collection sizes: below 254 one byte; 254 then 16 bits; 255 then 32 bits.
  size_t ReadSize(ByteStreamReader* stream) const;
  void WriteSize(size_t size, ByteStreamWriter* stream) const;

 private:
  template <typename T>
  void WriteVector(const std::vector<T>& vector, ByteStreamWriter* stream) const;
  template <typename T>
  EncodableValue ReadVector(ByteStreamReader* stream) const;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_STANDARD_CODEC_SERIALIZER_H_

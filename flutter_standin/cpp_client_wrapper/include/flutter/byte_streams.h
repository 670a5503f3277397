#ifndef FLUTTER_STANDIN_BYTE_STREAMS_H_
#define FLUTTER_STANDIN_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace flutter {

class StandardCodecSerializer;

namespace internal {

template <size_t N>
using UnsignedOfSize =
    std::conditional_t<N == 1, uint8_t,
                       std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>>;

// Little-endian bytes to a value and back, whatever the host's byte order.
template <typename V>
V FromLittleEndian(const uint8_t* bytes) {
  UnsignedOfSize<sizeof(V)> bits = 0;
  for (size_t i = sizeof(V); i > 0; --i) {
    bits = static_cast<UnsignedOfSize<sizeof(V)>>((uint64_t{bits} << 8) | bytes[i - 1]);
  }
  V value;
  std::memcpy(&value, &bits, sizeof(V));
  return value;
}

template <typename V>
void ToLittleEndian(V value, uint8_t* bytes) {
  UnsignedOfSize<sizeof(V)> bits;
  std::memcpy(&bits, &value, sizeof(V));
  for (size_t i = 0; i < sizeof(V); ++i) {
    bytes[i] = static_cast<uint8_t>(uint64_t{bits} >> (8 * i));
  }
}

}  // namespace internal

// Reads the bytes of one message. A read past the end yields zeros and marks
// the stream failed, so a decoder can run to the end and check once.
class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  virtual ~ByteStreamReader() = default;

  virtual uint8_t ReadByte() = 0;
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;
  // Skips to the next multiple of `alignment`, counted from the start of the message.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  int32_t ReadInt32() { return ReadLittleEndian<int32_t>(); }
  int64_t ReadInt64() { return ReadLittleEndian<int64_t>(); }
  double ReadDouble() { return ReadLittleEndian<double>(); }

  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }

 private:
  // Bytes left to read, as far as the stream knows (else SIZE_MAX): lets the
  // standard serializer refuse counts that no message of this size could hold.
  virtual size_t BytesLeft() const { return SIZE_MAX; }

  template <typename V>
  V ReadLittleEndian() {
    uint8_t bytes[sizeof(V)] = {};
    ReadBytes(bytes, sizeof(V));
    return internal::FromLittleEndian<V>(bytes);
  }

  friend class StandardCodecSerializer;
  bool failed_ = false;
  int nesting_ = 0;  // lists and maps currently open, to bound recursion
};

// Appends the bytes of one message.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter() = default;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;
  // Pads with zeros to the next multiple of `alignment`, counted from the start of the message.
  virtual void WriteAlignment(uint8_t alignment) = 0;

  void WriteInt32(int32_t value) { WriteLittleEndian(value); }
  void WriteInt64(int64_t value) { WriteLittleEndian(value); }
  void WriteDouble(double value) { WriteLittleEndian(value); }

  // Set when a value could not be written; the message is then unusable.
  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }

 private:
  template <typename V>
  void WriteLittleEndian(V value) {
    uint8_t bytes[sizeof(V)];
    internal::ToLittleEndian(value, bytes);
    WriteBytes(bytes, sizeof(V));
  }

  bool failed_ = false;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_BYTE_STREAMS_H_

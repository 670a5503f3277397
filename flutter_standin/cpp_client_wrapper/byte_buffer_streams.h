/*
 * Holds one message's bytes in memory beneath the typed reads and writes of the stream base
 * classes. Both directions count alignment from the buffer's first byte, so the padding one side
 * writes is what the other skips. The reader keeps its position at or before the end: a read that
 * asks for too much marks the stream failed and yields zeros.
 */
#ifndef FLUTTER_STANDIN_BYTE_BUFFER_STREAMS_H_
#define FLUTTER_STANDIN_BYTE_BUFFER_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "include/flutter/byte_streams.h"

namespace flutter {

// Reads from a byte range that the caller keeps alive.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  explicit ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(bytes ? size : 0) {}

  uint8_t ReadByte() override {
    if (position_ >= size_) {
      MarkFailed();
      return 0;
    }
    return bytes_[position_++];
  }

  void ReadBytes(uint8_t* buffer, size_t length) override {
    // Subtracting cannot wrap, because position_ never exceeds size_, while position_ + length
    // could overflow. With 5 bytes and position 3, a length of 4 exceeds the 2 left.
    if (length > size_ - position_) {
      MarkFailed();
      std::memset(buffer, 0, length);
      position_ = size_;
      return;
    }
    if (length > 0) {
      std::memcpy(buffer, bytes_ + position_, length);
    }
    position_ += length;
  }

  void ReadAlignment(uint8_t alignment) override {
    // The alignment must not be zero. At position 5 with alignment 8, the padding is 3.
    size_t misalignment = position_ % alignment;
    if (misalignment == 0) return;
    size_t padding = alignment - misalignment;
    if (padding > size_ - position_) {
      MarkFailed();
      position_ = size_;
      return;
    }
    position_ += padding;
  }

  size_t Remaining() const { return size_ - position_; }

 private:
  size_t BytesLeft() const override { return Remaining(); }

  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

// Appends to a vector that the caller keeps alive.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override { buffer_->push_back(byte); }

  void WriteBytes(const uint8_t* bytes, size_t length) override {
    if (length > 0) {
      buffer_->insert(buffer_->end(), bytes, bytes + length);
    }
  }

  void WriteAlignment(uint8_t alignment) override {
    // Bytes already in the vector count too, so a message must start in an empty one.
    size_t misalignment = buffer_->size() % alignment;
    if (misalignment != 0) {
      buffer_->insert(buffer_->end(), alignment - misalignment, 0);
    }
  }

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_BYTE_BUFFER_STREAMS_H_

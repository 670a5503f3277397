// The standard message and method codecs and their serializer.

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

#include "byte_buffer_streams.h"
#include "include/flutter/standard_codec_serializer.h"
#include "include/flutter/standard_message_codec.h"
#include "include/flutter/standard_method_codec.h"

namespace flutter {

namespace {

// Type bytes of the wire format.
enum class EncodedType : uint8_t {
  // These numbers are the bytes on the wire, so the order here is part of the format. Inserting a
  // type in the middle would shift each one after it and make existing messages decode as
  // something else.
  kNull = 0,
  kTrue,
  kFalse,
  kInt32,
  kInt64,
  kLargeInt,  // only read: a decimal number too big for 64 bits, kept as its text
  kFloat64,
  kString,
  kUInt8List,
  kInt32List,
  kInt64List,
  kFloat64List,
  kList,
  kMap,
  kFloat32List,
};

// Deeper nesting than any real message is refused rather than recursed into,
// so that a hostile message cannot exhaust the stack.
constexpr int kMaxNesting = 256;

void WriteType(EncodedType type, ByteStreamWriter* stream) { stream->WriteByte(static_cast<uint8_t>(type)); }

// Takes sizeof(T) bytes at the current position and skips no padding, so the caller aligns first
// where the format asks for it. The result means nothing if the read failed; callers find that out
// from stream->failed().
template <typename T>
T ReadElement(ByteStreamReader* stream) {
  uint8_t bytes[sizeof(T)] = {};
  stream->ReadBytes(bytes, sizeof(T));
  return internal::FromLittleEndian<T>(bytes);
}

// Counterpart of ReadElement: fixed little-endian order whatever the host, and no padding of its
// own.
template <typename T>
void WriteElement(T value, ByteStreamWriter* stream) {
  uint8_t bytes[sizeof(T)];
  internal::ToLittleEndian(value, bytes);
  stream->WriteBytes(bytes, sizeof(T));
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

// The function-local static is built once, even with concurrent first calls. Its address also
// serves as the key under which SharedCodec files the standard codecs.
const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static StandardCodecSerializer instance;
  return instance;
}

// Not virtual: it takes the type byte and hands over to the virtual ReadValueOfType. Lists and
// maps read their elements through here, so a subclass's types also work when nested. A null
// result may be a genuine null or a failure, and only stream->failed() tells them apart. Because a
// failed stream yields null at once, callers may chain several reads and check once at the end.
EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  if (stream->failed()) {
    return EncodableValue();
  }
  uint8_t type = stream->ReadByte();
  // The type byte itself may be missing, and then there is nothing valid to dispatch on.
  if (stream->failed()) {
    return EncodableValue();
  }
  return ReadValueOfType(type, stream);
}

// Expects the type byte to be consumed already and the stream to stand on the payload. Bytes that
// match no case, such as 15 and above, leave the switch and mark the stream failed.
EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type, ByteStreamReader* stream) const {
  switch (static_cast<EncodedType>(type)) {
    case EncodedType::kNull:
      return EncodableValue();
    case EncodedType::kTrue:
      return EncodableValue(true);
    case EncodedType::kFalse:
      return EncodableValue(false);
    case EncodedType::kInt32:
      return EncodableValue(stream->ReadInt32());
    case EncodedType::kInt64:
      return EncodableValue(stream->ReadInt64());
    case EncodedType::kFloat64:
      // The padding comes after the type byte and before the eight value bytes, exactly where
      // WriteValue puts it. The integer cases above have none.
      stream->ReadAlignment(8);
      return EncodableValue(stream->ReadDouble());
    // A large integer has the same layout as a string and comes out as a plain string, so writing
    // it again produces kString, not kLargeInt.
    case EncodedType::kLargeInt:
    case EncodedType::kString: {
      size_t size = ReadSize(stream);
      // The size is checked before the string is allocated: a message with 10 bytes left that
      // claims a length of 4,000,000,000 fails here instead of reserving that much memory.
      if (stream->failed() || size > stream->BytesLeft()) {
        stream->MarkFailed();
        return EncodableValue();
      }
      std::string text(size, '\0');
      stream->ReadBytes(reinterpret_cast<uint8_t*>(text.data()), size);
      return EncodableValue(std::move(text));
    }
    case EncodedType::kUInt8List:
      return ReadVector<uint8_t>(stream);
    case EncodedType::kInt32List:
      return ReadVector<int32_t>(stream);
    case EncodedType::kInt64List:
      return ReadVector<int64_t>(stream);
    case EncodedType::kFloat64List:
      return ReadVector<double>(stream);
    case EncodedType::kFloat32List:
      return ReadVector<float>(stream);
    case EncodedType::kList: {
      size_t count = ReadSize(stream);
      // Every element takes at least its type byte.
      if (stream->failed() || count > stream->BytesLeft() || stream->nesting_ >= kMaxNesting) {
        stream->MarkFailed();
        return EncodableValue();
      }
      // The depth lives in the stream because lists and maps share one count across the recursive
      // ReadValue calls. Nothing may return between this and the matching decrement, or later
      // siblings would be refused too early.
      ++stream->nesting_;
      EncodableList list;
      list.reserve(count);
      for (size_t i = 0; i < count && !stream->failed(); ++i) {
        list.push_back(ReadValue(stream));
      }
      --stream->nesting_;
      // A list that broke off partway is dropped whole, so no caller sees only its first elements.
      return stream->failed() ? EncodableValue() : EncodableValue(std::move(list));
    }
    case EncodedType::kMap: {
      size_t count = ReadSize(stream);
      // Each entry needs at least two type bytes, one for the key and one for the value, so 7
      // bytes left allow at most 3 entries.
      if (stream->failed() || count > stream->BytesLeft() / 2 || stream->nesting_ >= kMaxNesting) {
        stream->MarkFailed();
        return EncodableValue();
      }
      ++stream->nesting_;
      EncodableMap map;
      for (size_t i = 0; i < count && !stream->failed(); ++i) {
        // Key and value are read in separate statements because the order in which function
        // arguments are evaluated is unspecified, and the key comes first on the wire.
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        // When a key occurs twice the later value wins: a→1 followed by a→2 gives a→2.
        map.insert_or_assign(std::move(key), std::move(value));
      }
      --stream->nesting_;
      return stream->failed() ? EncodableValue() : EncodableValue(std::move(map));
    }
  }
  // Unknown type: the caller reports the message as undecodable.
  stream->MarkFailed();
  return EncodableValue();
}

// Reads the count, then the padding, then the elements, mirroring WriteVector. An empty list of a
// wider type still has its padding step, so it must not be skipped for a count of zero.
template <typename T>
EncodableValue StandardCodecSerializer::ReadVector(ByteStreamReader* stream) const {
  size_t count = ReadSize(stream);
  if (stream->failed()) {
    return EncodableValue();
  }
  if constexpr (sizeof(T) > 1) {
    stream->ReadAlignment(sizeof(T));
  }
  // Checked after the padding, which uses up bytes too. Dividing instead of multiplying the count
  // keeps the test from overflowing: 3 doubles with 20 bytes left fail, since 20 / 8 is 2.
  if (stream->failed() || count > stream->BytesLeft() / sizeof(T)) {
    stream->MarkFailed();
    return EncodableValue();
  }
  std::vector<T> elements(count);
  if constexpr (sizeof(T) == 1) {
    stream->ReadBytes(reinterpret_cast<uint8_t*>(elements.data()), count);
  } else {
    // No failure check is needed per element, as the test above already showed that all of them
    // fit.
    for (size_t i = 0; i < count; ++i) {
      elements[i] = ReadElement<T>(stream);
    }
  }
  return EncodableValue(std::move(elements));
}

// Returns a number even when the stream ran out, so callers check failed() before using it. The
// bytes FE 2C 01 give 300.
size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t first = stream->ReadByte();
  if (first < 254) {
    return first;
  }
  if (first == 254) {
    return ReadElement<uint16_t>(stream);
  }
  return ReadElement<uint32_t>(stream);
}

// 254 and 255 are markers, so 253 is the largest size that fits in one byte. 253 is written as FD,
// 254 as FE FE 00, and 65536 as FF 00 00 01 00.
void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream->WriteByte(254);
    WriteElement(static_cast<uint16_t>(size), stream);
  } else if (size <= 0xFFFFFFFFu) {
    stream->WriteByte(255);
    WriteElement(static_cast<uint32_t>(size), stream);
  } else {
    // The format has no way to say it.
    stream->MarkFailed();
  }
}

// The padding follows the size, because the size takes one, three or five bytes and so moves the
// start of the elements. If the size cannot be written the elements still follow, but the stream
// is already failed and Encode discards the buffer.
template <typename T>
void StandardCodecSerializer::WriteVector(const std::vector<T>& vector, ByteStreamWriter* stream) const {
  WriteSize(vector.size(), stream);
  if constexpr (sizeof(T) > 1) {
    stream->WriteAlignment(sizeof(T));
  }
  for (const T& element : vector) {
    WriteElement(element, stream);
  }
}

// Picks the type byte from the C++ type held, not from the value. Elements of lists and maps go
// back through this virtual method, so an override also sees custom values nested inside them.
// Failure is only recorded in the stream; bytes already written stay there.
void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const {
  if (const auto* flag = std::get_if<bool>(&value)) {
    WriteType(*flag ? EncodedType::kTrue : EncodedType::kFalse, stream);
  } else if (const auto* number = std::get_if<int32_t>(&value)) {
    WriteType(EncodedType::kInt32, stream);
    stream->WriteInt32(*number);
  } else if (const auto* wide = std::get_if<int64_t>(&value)) {
    // An int64_t is not narrowed: a 5 held as int64_t is sent as kInt64 and comes back as int64_t.
    WriteType(EncodedType::kInt64, stream);
    stream->WriteInt64(*wide);
  } else if (const auto* real = std::get_if<double>(&value)) {
    WriteType(EncodedType::kFloat64, stream);
    stream->WriteAlignment(8);
    stream->WriteDouble(*real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    WriteType(EncodedType::kString, stream);
    // The size counts bytes, not characters.
    WriteSize(text->size(), stream);
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
    WriteType(EncodedType::kUInt8List, stream);
    WriteVector(*bytes, stream);
  } else if (const auto* ints = std::get_if<std::vector<int32_t>>(&value)) {
    WriteType(EncodedType::kInt32List, stream);
    WriteVector(*ints, stream);
  } else if (const auto* longs = std::get_if<std::vector<int64_t>>(&value)) {
    WriteType(EncodedType::kInt64List, stream);
    WriteVector(*longs, stream);
  } else if (const auto* doubles = std::get_if<std::vector<double>>(&value)) {
    WriteType(EncodedType::kFloat64List, stream);
    WriteVector(*doubles, stream);
  } else if (const auto* floats = std::get_if<std::vector<float>>(&value)) {
    WriteType(EncodedType::kFloat32List, stream);
    WriteVector(*floats, stream);
  } else if (const auto* list = std::get_if<EncodableList>(&value)) {
    WriteType(EncodedType::kList, stream);
    WriteSize(list->size(), stream);
    for (const EncodableValue& element : *list) {
      WriteValue(element, stream);
    }
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    WriteType(EncodedType::kMap, stream);
    WriteSize(map->size(), stream);
    for (const auto& [key, element] : *map) {
      // Key, then value, with no separator: ReadValueOfType relies on this alternation.
      WriteValue(key, stream);
      WriteValue(element, stream);
    }
  } else if (std::holds_alternative<CustomEncodableValue>(value)) {
    // An override has to handle its custom types before it falls back to this method.
    std::cerr << "A custom value reached the standard serializer: custom types need a serializer that knows them"
              << std::endl;
    stream->MarkFailed();
  } else {
    WriteType(EncodedType::kNull, stream);
  }
}

namespace {

// One shared codec per serializer, as GetInstance promises.
template <typename Codec>
const Codec& SharedCodec(const StandardCodecSerializer* serializer, Codec* (*make)(const StandardCodecSerializer*)) {
  // As statics of a template, the mutex and map exist once per codec type, so message and method
  // codecs for one serializer are kept apart. Entries are never removed and each codec is its own
  // heap object, so returned references stay valid as the map grows. The codec keeps only a raw
  // pointer, so the serializer must outlive its use.
  static std::mutex mutex;
  static std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs;
  // Resolved before the lookup, so that passing null and passing the standard serializer give the
  // same codec.
  if (!serializer) {
    serializer = &StandardCodecSerializer::GetInstance();
  }
  std::lock_guard<std::mutex> lock(mutex);
  auto& codec = codecs[serializer];
  // `make` is a function pointer because the codec constructors are private: the lambda is written
  // inside GetInstance, which may call them.
  if (!codec) {
    codec.reset(make(serializer));
  }
  return *codec;
}

// Encodes with `write`; null when a value could not be written.
template <typename Write>
std::unique_ptr<std::vector<uint8_t>> Encode(Write write) {
  auto buffer = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(buffer.get());
  write(&stream);
  // One check after all the writing is enough, since a failure anywhere in `write` leaves the
  // stream marked.
  if (stream.failed()) {
    return nullptr;
  }
  return buffer;
}

}  // namespace

StandardMessageCodec::StandardMessageCodec(const StandardCodecSerializer* serializer) : serializer_(serializer) {}
StandardMessageCodec::~StandardMessageCodec() = default;

const StandardMessageCodec& StandardMessageCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return SharedCodec<StandardMessageCodec>(
      serializer, [](const StandardCodecSerializer* s) { return new StandardMessageCodec(s); });
}

// Null means the message could not be decoded; a decoded null value is a non-null pointer to a
// null EncodableValue. An empty message counts as the latter.
std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(const uint8_t* binary_message,
                                                                            size_t message_size) const {
  if (!binary_message || message_size == 0) {
    return std::make_unique<EncodableValue>();
  }
  ByteBufferStreamReader stream(binary_message, message_size);
  EncodableValue value = serializer_->ReadValue(&stream);
  // The value must use up the whole message: the single byte 00 decodes to null, while 00 00 is
  // rejected for the byte left over.
  if (stream.failed() || stream.Remaining() != 0) {
    return nullptr;
  }
  return std::make_unique<EncodableValue>(std::move(value));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(const EncodableValue& message) const {
  return Encode([&](ByteStreamWriter* stream) { serializer_->WriteValue(message, stream); });
}

StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer) : serializer_(serializer) {}
StandardMethodCodec::~StandardMethodCodec() = default;

const StandardMethodCodec& StandardMethodCodec::GetInstance(const StandardCodecSerializer* serializer) {
  return SharedCodec<StandardMethodCodec>(serializer,
                                          [](const StandardCodecSerializer* s) { return new StandardMethodCodec(s); });
}

// Both values must be present, even for a call without arguments. The bytes 07 03 66 6F 6F 00 are
// the string "foo" followed by null arguments.
std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(const uint8_t* message,
                                                                                          size_t message_size) const {
  ByteBufferStreamReader stream(message, message_size);
  EncodableValue name = serializer_->ReadValue(&stream);
  // Points into `name`, which therefore has to stay alive and unmoved until the MethodCall is
  // built.
  const auto* method_name = std::get_if<std::string>(&name);
  if (stream.failed() || !method_name) {
    return nullptr;
  }
  auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
  if (stream.failed() || stream.Remaining() != 0) {
    return nullptr;
  }
  return std::make_unique<MethodCall<EncodableValue>>(*method_name, std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  return Encode([&](ByteStreamWriter* stream) {
    serializer_->WriteValue(EncodableValue(method_call.method_name()), stream);
    const EncodableValue* arguments = method_call.arguments();
    // Absent arguments are written as an explicit null, because the decoder expects a second
    // value.
    serializer_->WriteValue(arguments ? *arguments : EncodableValue(), stream);
  });
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  return Encode([&](ByteStreamWriter* stream) {
    // The flag is a raw byte outside the value encoding, so a success carrying true is 00 01: flag
    // 0, then type kTrue.
    stream->WriteByte(0);
    serializer_->WriteValue(result ? *result : EncodableValue(), stream);
  });
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message, const EncodableValue* error_details) const {
  return Encode([&](ByteStreamWriter* stream) {
    // Flag 1 is followed by exactly three values, code, message and details, with null filling in
    // for what is absent.
    stream->WriteByte(1);
    serializer_->WriteValue(EncodableValue(error_code), stream);
    // No message travels as null.
    serializer_->WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message), stream);
    serializer_->WriteValue(error_details ? *error_details : EncodableValue(), stream);
  });
}

// Returns true after making exactly one call on `result`, and false without touching it. The
// envelope is therefore checked to its last byte before anything is reported.
bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response, size_t response_size,
                                                                   MethodResult<EncodableValue>* result) const {
  // An envelope has at least its flag; "not implemented" (the empty reply) is
  // the channel's to recognise, whatever its codec.
  if (!response || response_size == 0) {
    return false;
  }
  ByteBufferStreamReader stream(response, response_size);
  uint8_t flag = stream.ReadByte();
  if (flag == 0) {
    EncodableValue value = serializer_->ReadValue(&stream);
    if (stream.failed() || stream.Remaining() != 0) {
      return false;
    }
    // A null value is reported through the overload without arguments, so the receiver cannot tell
    // it from a success that had no result.
    if (value.IsNull()) {
      result->Success();
    } else {
      result->Success(value);
    }
    return true;
  }
  if (flag == 1) {
    // The three reads run without checks between them, as a failed stream just yields nulls; the
    // test below catches that.
    EncodableValue code = serializer_->ReadValue(&stream);
    EncodableValue message = serializer_->ReadValue(&stream);
    EncodableValue details = serializer_->ReadValue(&stream);
    const auto* code_text = std::get_if<std::string>(&code);
    const auto* message_text = std::get_if<std::string>(&message);
    if (stream.failed() || stream.Remaining() != 0 || !code_text || (!message_text && !message.IsNull())) {
      return false;
    }
    // Reverses the encoder's step: an empty message was sent as null and becomes an empty string
    // again.
    std::string message_or_empty = message_text ? *message_text : std::string();
    if (details.IsNull()) {
      result->Error(*code_text, message_or_empty);
    } else {
      result->Error(*code_text, message_or_empty, details);
    }
    return true;
  }
  return false;
}

}  // namespace flutter

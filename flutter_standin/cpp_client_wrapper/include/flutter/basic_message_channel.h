#ifndef FLUTTER_STANDIN_BASIC_MESSAGE_CHANNEL_H_
#define FLUTTER_STANDIN_BASIC_MESSAGE_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "message_codec.h"

namespace flutter {

// Answers one message.
template <typename T>
using MessageReply = std::function<void(const T& reply)>;

// Handles a message arriving on a basic message channel.
template <typename T>
using MessageHandler = std::function<void(const T& message, const MessageReply<T>& reply)>;

// A named channel of single values, encoded with a message codec.
template <typename T = EncodableValue>
class BasicMessageChannel {
 public:
  // `messenger` and `codec` must outlive every handler installed through the channel.
  BasicMessageChannel(BinaryMessenger* messenger, const std::string& name, const MessageCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~BasicMessageChannel() = default;

  BasicMessageChannel(const BasicMessageChannel&) = delete;
  BasicMessageChannel& operator=(const BasicMessageChannel&) = delete;

  void Send(const T& message) { Send(message, nullptr); }

  // `reply`, if given, receives the raw answer.
  void Send(const T& message, BinaryReply reply) {
    std::unique_ptr<std::vector<uint8_t>> raw = codec_->EncodeMessage(message);
    if (!raw) {
      std::cerr << "The message could not be encoded on channel " << name_ << std::endl;
      return;
    }
    messenger_->Send(name_, raw->data(), raw->size(), std::move(reply));
  }

  // Installs the handler of messages on this channel; an empty handler removes it.
  void SetMessageHandler(const MessageHandler<T>& handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MessageCodec<T>* codec = codec_;
    const std::string channel_name = name_;
    BinaryMessageHandler binary_handler = [handler, codec, channel_name](const uint8_t* message, size_t message_size,
                                                                         BinaryReply reply) {
      std::unique_ptr<T> value = codec->DecodeMessage(message, message_size);
      if (!value) {
        std::cerr << "Undecodable message on channel " << channel_name << std::endl;
        reply(nullptr, 0);
        return;
      }
      MessageReply<T> typed_reply = [reply, codec](const T& answer) {
        std::unique_ptr<std::vector<uint8_t>> raw = codec->EncodeMessage(answer);
        if (raw) {
          reply(raw->data(), raw->size());
        } else {
          reply(nullptr, 0);
        }
      };
      handler(*value, typed_reply);
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<T>* codec_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_BASIC_MESSAGE_CHANNEL_H_

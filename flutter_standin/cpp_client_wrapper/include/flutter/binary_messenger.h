#ifndef FLUTTER_STANDIN_BINARY_MESSENGER_H_
#define FLUTTER_STANDIN_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Sends a reply to a message; may be called once, from any thread.
typedef std::function<void(const uint8_t* reply, size_t reply_size)> BinaryReply;

// Handles a message arriving on a channel.
typedef std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)> BinaryMessageHandler;

// Raw byte messages between the plugin and the engine, by channel name.
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message on a channel; `reply`, if given, receives the answer.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs the handler of a channel, replacing any earlier one; an empty
  // handler removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_BINARY_MESSENGER_H_

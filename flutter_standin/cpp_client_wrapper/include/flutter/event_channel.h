/*
 * Turns incoming channel messages into calls on a stream handler and gives that handler a sink for
 * sending events back. SetStreamHandler installs a callback with the messenger; the callback
 * decodes each message, tracks whether a stream is active, and answers through an
 * EngineMethodResult. Events take a separate path: the Sink encodes them and sends them as new
 * messages under the same channel name, not as replies. The callback captures copies of the
 * members, so it does not depend on the channel object staying alive.
 */
#ifndef FLUTTER_STANDIN_EVENT_CHANNEL_H_
#define FLUTTER_STANDIN_EVENT_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "encodable_value.h"
#include "engine_method_result.h"
#include "event_sink.h"
#include "event_stream_handler.h"
#include "method_codec.h"

namespace flutter {

// A named channel of events to the other side, started by its "listen" call
// and stopped by its "cancel" call; events travel as success envelopes, errors
// as error envelopes, and the end of the stream as an empty message.
template <typename T = EncodableValue>
class EventChannel {
 public:
  // `messenger` and `codec` must outlive the handler installed through the channel.
  EventChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~EventChannel() = default;

  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Installs the stream handler; null removes it.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>> handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    // std::function needs a copyable callable: share the handler.
    std::shared_ptr<StreamHandler<T>> shared_handler(std::move(handler));
    BinaryMessenger* messenger = messenger_;
    const std::string channel_name = name_;
    const MethodCodec<T>* codec = codec_;
    // Shared so that copies of the std::function see one flag, and so that the lambda, whose call
    // operator is const, can change it. Installing another handler starts with a fresh flag.
    auto listening = std::make_shared<bool>(false);
    BinaryMessageHandler binary_handler = [shared_handler, messenger, channel_name, codec, listening](
                                              const uint8_t* message, size_t message_size, BinaryReply reply) {
      // Takes over the reply before decoding, so the undecodable, unknown-method and normal paths
      // can all answer through it.
      EngineMethodResult<T> result(std::move(reply), codec);
      std::unique_ptr<MethodCall<T>> call = codec->DecodeMethodCall(message, message_size);
      if (!call) {
        result.NotImplemented();
        return;
      }
      if (call->method_name() == "listen") {
        // A second "listen" without a "cancel" restarts the stream: the handler gets OnCancel with
        // null arguments, its returned error is dropped, and OnListen follows with a new sink.
        if (*listening) {
          shared_handler->OnCancel(nullptr);
        }
        *listening = true;
        auto sink = std::make_unique<Sink>(messenger, channel_name, codec);
        Answer(shared_handler->OnListen(call->arguments(), std::move(sink)), result);
      } else if (call->method_name() == "cancel") {
        // After listen, cancel, cancel, the second cancel stops here with an error and the handler
        // is not called again.
        if (!*listening) {
          result.Error("error", "No active stream to cancel");
          return;
        }
        *listening = false;
        Answer(shared_handler->OnCancel(call->arguments()), result);
      } else {
        result.NotImplemented();
      }
    };
    messenger_->SetMessageHandler(name_, std::move(binary_handler));
  }

 private:
  class Sink : public EventSink<T> {
   public:
    Sink(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
        : messenger_(messenger), name_(name), codec_(codec) {}

   protected:
    void SuccessInternal(const T* event) override { Send(codec_->EncodeSuccessEnvelope(event)); }
    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
      Send(codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
    }
    // Differs from Success() without a value, which still goes through the codec as a success
    // envelope.
    void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

   private:
    void Send(const std::unique_ptr<std::vector<uint8_t>>& message) {
      // A codec that returns no bytes causes no send; the caller of the sink is not told.
      if (message) {
        messenger_->Send(name_, message->data(), message->size());
      }
    }

    BinaryMessenger* messenger_;
    std::string name_;
    const MethodCodec<T>* codec_;
  };

  // Maps the handler's outcome to the reply, where a null error means success. Details are
  // dereferenced only when present.
  static void Answer(const std::unique_ptr<StreamHandlerError<T>>& error, MethodResult<T>& result) {
    if (!error) {
      result.Success();
    } else if (error->error_details) {
      result.Error(error->error_code, error->error_message, *error->error_details);
    } else {
      result.Error(error->error_code, error->error_message);
    }
  }

  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_EVENT_CHANNEL_H_

#ifndef FLUTTER_STANDIN_EVENT_STREAM_HANDLER_H_
#define FLUTTER_STANDIN_EVENT_STREAM_HANDLER_H_

#include <memory>
#include <string>
#include <utility>

#include "encodable_value.h"
#include "event_sink.h"

namespace flutter {

// Why a stream handler refused to start or stop a stream.
template <typename T = EncodableValue>
struct StreamHandlerError {
  const std::string error_code;
  const std::string error_message;
  const std::unique_ptr<T> error_details;

  StreamHandlerError(const std::string& code, const std::string& message, std::unique_ptr<T>&& details)
      : error_code(code), error_message(message), error_details(std::move(details)) {}
};

// Starts and stops the stream of an event channel when the other side
// listens and cancels. Null means success.
template <typename T = EncodableValue>
class StreamHandler {
 public:
  StreamHandler() = default;
  virtual ~StreamHandler() = default;

  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments, std::unique_ptr<EventSink<T>>&& events) {
    return OnListenInternal(arguments, std::move(events));
  }

  std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) { return OnCancelInternal(arguments); }

 protected:
  virtual std::unique_ptr<StreamHandlerError<T>> OnListenInternal(const T* arguments,
                                                                  std::unique_ptr<EventSink<T>>&& events) = 0;
  virtual std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_EVENT_STREAM_HANDLER_H_

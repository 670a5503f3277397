#ifndef FLUTTER_STANDIN_METHOD_CALL_H_
#define FLUTTER_STANDIN_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

#include "encodable_value.h"

namespace flutter {

// A method call on a method channel: the method's name and its arguments
// (absent when the call carries none).
template <typename T = EncodableValue>
class MethodCall {
 public:
  MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
      : method_name_(method_name), arguments_(std::move(arguments)) {}
  virtual ~MethodCall() = default;

  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  const std::string& method_name() const { return method_name_; }

  const T* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<T> arguments_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_METHOD_CALL_H_

#include "include/flutter/engine_method_result.h"

#include <iostream>

namespace flutter::internal {

ReplyManager::ReplyManager(BinaryReply reply_handler) : reply_handler_(std::move(reply_handler)) {}

ReplyManager::~ReplyManager() {
  if (reply_handler_) {
    std::cerr << "Warning: a method call was dropped without an answer; answering it as not implemented" << std::endl;
    SendResponseData(nullptr);
  }
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_handler_) {
    std::cerr << "Error: a method call may be answered only once; this answer is dropped" << std::endl;
    return;
  }
  // Taken out first, so the reply is sent at most once even if sending re-enters.
  BinaryReply reply = std::move(reply_handler_);
  reply_handler_ = nullptr;
  if (data && !data->empty()) {
    reply(data->data(), data->size());
  } else {
    reply(nullptr, 0);
  }
}

}  // namespace flutter::internal

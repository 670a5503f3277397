#pragma once

#include "service/hub/server/body_budget.h"
#include "service/hub/server/dispatcher.h"

namespace hub::server {

// What every connection of a server shares: the routes' handlers and the budget its request
// bodies are held against. Whoever runs the server (or a test, or a fuzzer) owns both.
struct Services {
  Dispatcher& dispatcher;
  BodyBudget& bodies;
};

}  // namespace hub::server

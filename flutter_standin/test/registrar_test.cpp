// The client wrapper driven through the real stand-in flutter_windows.dll:
// registrar manager, method channel, replies over the C interface.

#include <flutter/dart_project.h>
#include <flutter/encodable_value.h>
#include <flutter/flutter_engine.h>
#include <flutter/method_channel.h>
#include <flutter/method_result_functions.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_test_hooks.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// What the engine side received for one delivered message.
struct Response {
  // The count is kept apart from the bytes because an empty answer is a real one: count 1 with no
  // bytes means "not implemented" or an unreadable message, count 0 means that nothing came back.
  int count = 0;
  Bytes bytes;
};

// The bytes are replaced, not appended, so a second answer shows in the count instead of blending
// with the first. An empty answer leaves the bytes empty.
void CollectResponse(const uint8_t* data, size_t size, void* user_data) {
  auto* response = static_cast<Response*>(user_data);
  ++response->count;
  response->bytes.assign(data, data + size);
}

// Asks for the length first with no buffer, then fetches the text. The extra byte leaves room for
// a terminator, which the final resize cuts off again.
std::string CallLog() {
  size_t size = FlutterStandinTestCallLog(nullptr, 0);
  std::string log(size + 1, '\0');
  FlutterStandinTestCallLog(log.data(), log.size());
  log.resize(size);
  return log;
}

// Whether `names` appear in `log` in this order (other calls may come between).
bool CallsInOrder(const std::string& log, const std::vector<std::string>& names) {
  // The search position moves past each match, so a name must occur after the one before it. For
  // "A\nX\nB\n" and names A, B it goes from 0 to 2, finds B at 4 and ends at 6.
  size_t at = 0;
  for (const std::string& name : names) {
    // The newline keeps a name from matching the start of a longer one.
    at = log.find(name + "\n", at);
    if (at == std::string::npos) return false;
    at += name.size() + 1;
  }
  return true;
}

// A plugin on channel "echo": "echo" answers its arguments, "fail" an error,
// "later" hands its result to the test, anything else is not implemented.
class EchoPlugin : public flutter::Plugin {
 public:
  // Both pointers are borrowed and must outlive the plugin: the destructor writes through one, and
  // "later" stores its result through the other.
  EchoPlugin(bool* destroyed, std::unique_ptr<flutter::MethodResult<EncodableValue>>* held)
      : destroyed_(destroyed), held_(held) {}
  ~EchoPlugin() override { *destroyed_ = true; }

  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar, bool* destroyed,
                                    std::unique_ptr<flutter::MethodResult<EncodableValue>>* held) {
    // The channel object can be a local: the handler is installed in the messenger under the
    // channel's name and stays there once this object is gone.
    flutter::MethodChannel<EncodableValue> channel(registrar->messenger(), "echo",
                                                   &flutter::StandardMethodCodec::GetInstance());
    auto plugin = std::make_unique<EchoPlugin>(destroyed, held);
    // Taken before the move below, since the handler needs the address after ownership has passed
    // to the registrar. It stays valid as long as the registrar keeps the plugin.
    EchoPlugin* raw = plugin.get();
    channel.SetMethodCallHandler([raw](const auto& call, auto result) { raw->Handle(call, std::move(result)); });
    registrar->AddPlugin(std::move(plugin));
  }

 private:
  void Handle(const flutter::MethodCall<EncodableValue>& call,
              std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
    if (call.method_name() == "echo") {
      result->Success(*call.arguments());
    } else if (call.method_name() == "fail") {
      result->Error("E", "went wrong");
    } else if (call.method_name() == "later") {
      *held_ = std::move(result);
    } else {
      result->NotImplemented();
    }
  }

  bool* destroyed_;
  std::unique_ptr<flutter::MethodResult<EncodableValue>>* held_;
};

// Gives each test its own engine-side registrar with a view and an empty call log, and checks at
// the end that the test added no misuse of the C interface. The wrapper itself comes from the
// process-wide manager and goes with the handle.
class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A baseline, so that misuse counted before this test is not blamed on it.
    misuse_before_ = FlutterStandinTestMisuseCount();
    handle_ = FlutterStandinTestCreateRegistrar(true);
    FlutterStandinTestClearCallLog();
  }

  void TearDown() override {
    // Releasing a result that is still unanswered sends an answer, so this comes before the misuse
    // check. The test's own Response is gone by now, so a test that holds a result must release it
    // while that Response is in scope.
    held_.reset();
    // Null after DestroyEngine, which keeps the same registrar from being destroyed twice.
    if (handle_) FlutterStandinTestDestroyRegistrar(handle_);
    EXPECT_EQ(FlutterStandinTestMisuseCount(), misuse_before_);
  }

  // The first call for a handle builds the wrapper and so writes to the call log; later calls
  // return the same one. Tests that compare the log clear it after this step.
  flutter::PluginRegistrarWindows* Registrar() {
    return flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(handle_);
  }

  void RegisterEcho() { EchoPlugin::RegisterWithRegistrar(Registrar(), &plugin_destroyed_, &held_); }

  void DestroyEngine() {
    FlutterStandinTestDestroyRegistrar(handle_);
    handle_ = nullptr;
  }

  // The response is filled in whenever the answer comes, so it must outlive a held result.
  void Call(Response* response, const std::string& method, std::optional<EncodableValue> arguments = std::nullopt) {
    flutter::MethodCall<EncodableValue> call(method,
                                             arguments ? std::make_unique<EncodableValue>(*arguments) : nullptr);
    auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    Deliver(response, *message);
  }

  // Takes raw bytes so that a test can also send what the codec would not produce. Success here
  // says nothing about an answer, which may come later or not at all.
  void Deliver(Response* response, const Bytes& message) {
    EXPECT_TRUE(
        FlutterStandinTestDeliverMessage(handle_, "echo", message.data(), message.size(), CollectResponse, response));
  }

  FlutterDesktopPluginRegistrarRef handle_ = nullptr;
  bool plugin_destroyed_ = false;
  std::unique_ptr<flutter::MethodResult<EncodableValue>> held_;
  int misuse_before_ = 0;
};

TEST_F(RegistrarTest, ManagerBuildsOneWrapperPerHandleInTheEnginesOrder) {
  flutter::PluginRegistrarWindows* registrar = Registrar();
  EXPECT_EQ(CallLog(),
            "FlutterDesktopPluginRegistrarGetMessenger\n"
            "FlutterDesktopRegistrarGetTextureRegistrar\n"
            "FlutterDesktopPluginRegistrarGetView\n"
            "FlutterDesktopPluginRegistrarSetDestructionHandler\n");
  EXPECT_NE(registrar->messenger(), nullptr);
  EXPECT_NE(registrar->texture_registrar(), nullptr);
  EXPECT_NE(registrar->GetView(), nullptr);

  // With the log emptied, a second lookup that calls the engine again would show up.
  FlutterStandinTestClearCallLog();
  EXPECT_EQ(Registrar(), registrar);
  EXPECT_EQ(CallLog(), "");
}

TEST_F(RegistrarTest, EngineWithoutAViewGivesNoView) {
  FlutterDesktopPluginRegistrarRef headless = FlutterStandinTestCreateRegistrar(false);
  auto* registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(headless);
  EXPECT_EQ(registrar->GetView(), nullptr);
  EXPECT_NE(registrar, Registrar());
  // TearDown knows only the fixture's own handle, so this one has to be destroyed here.
  FlutterStandinTestDestroyRegistrar(headless);
}

TEST_F(RegistrarTest, HandlerAnswersThroughTheEngineUnderItsLock) {
  RegisterEcho();
  EXPECT_TRUE(FlutterStandinTestHasCallback(handle_, "echo"));
  FlutterStandinTestClearCallLog();

  Response response;
  Call(&response, "echo", EncodableValue(flutter::EncodableList{EncodableValue(7), EncodableValue("x")}));
  ASSERT_EQ(response.count, 1);
  // Success marker 0, then a list (12) of 2 values: the 32-bit integer (3) 7 in little-endian
  // order, and the string (7) of length 1, "x".
  EXPECT_EQ(response.bytes, (Bytes{0, 12, 2, 3, 7, 0, 0, 0, 7, 1, 'x'}));
  // The availability check and the send must both fall between lock and unlock, so that the engine
  // can't go away between them.
  EXPECT_TRUE(CallsInOrder(CallLog(), {"FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
                                       "FlutterDesktopMessengerSendResponse", "FlutterDesktopMessengerUnlock"}))
      << CallLog();

  Response failed;
  Call(&failed, "fail");
  ASSERT_EQ(failed.count, 1);
  const std::string message = "went wrong";
  // An error answer starts with 1, followed by code, message and details. The message has 10
  // characters, so its length fits in one byte; the closing 0 stands for the details, which the
  // plugin left out.
  Bytes error{1, 7, 1, 'E', 7, static_cast<uint8_t>(message.size())};
  error.insert(error.end(), message.begin(), message.end());
  error.push_back(0);
  EXPECT_EQ(failed.bytes, error);

  Response unknown;
  Call(&unknown, "unknown");
  EXPECT_EQ(unknown.count, 1);
  EXPECT_TRUE(unknown.bytes.empty());
}

TEST_F(RegistrarTest, UndecodableMessageIsReportedAndAnsweredEmpty) {
  RegisterEcho();
  // Three ways to fail: a type byte the codec doesn't know, an integer where the method name
  // belongs, and a method name with no argument value after it.
  const Bytes not_a_call[] = {{0xFF}, {3, 1, 0, 0, 0, 0}, {7, 4, 'e', 'c', 'h', 'o'}};
  for (const Bytes& message : not_a_call) {
    testing::internal::CaptureStderr();
    Response response;
    Deliver(&response, message);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to construct method call from message on channel echo\n");
    EXPECT_EQ(response.count, 1);
    EXPECT_TRUE(response.bytes.empty());
  }
}

TEST_F(RegistrarTest, UnavailableEngineDropsTheAnswer) {
  RegisterEcho();
  // Set after registration, so only the reply path meets the unavailable engine. The lock must
  // still be released there, though nothing is sent.
  FlutterStandinTestSetEngineAvailable(handle_, false);
  FlutterStandinTestClearCallLog();
  Response response;
  Call(&response, "echo", EncodableValue(true));
  EXPECT_EQ(response.count, 0);
  std::string log = CallLog();
  EXPECT_TRUE(CallsInOrder(
      log, {"FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable", "FlutterDesktopMessengerUnlock"}))
      << log;
  EXPECT_EQ(log.find("FlutterDesktopMessengerSendResponse"), std::string::npos) << log;
}

TEST_F(RegistrarTest, LateAnswerAfterShutdownIsDropped) {
  RegisterEcho();
  Response response;
  Call(&response, "later");
  ASSERT_NE(held_, nullptr);
  EXPECT_EQ(response.count, 0);

  // Destroys the plugin too, but the result survives because the plugin moved it into the fixture.
  DestroyEngine();
  EXPECT_TRUE(plugin_destroyed_);
  // The messenger outlives the engine while the answer holds a reference to it.
  held_->Success(EncodableValue(true));
  held_.reset();
  EXPECT_EQ(response.count, 0);
}

TEST_F(RegistrarTest, EachMessageIsAnsweredOnce) {
  RegisterEcho();
  Response response;
  Call(&response, "later");
  ASSERT_NE(held_, nullptr);
  testing::internal::CaptureStderr();
  held_->Success(EncodableValue(1));
  held_->Success(EncodableValue(2));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(response.count, 1);
  // The value 1 from the first call; the second Success must neither replace it nor raise the
  // count.
  EXPECT_EQ(response.bytes, (Bytes{0, 3, 1, 0, 0, 0}));

  // A result dropped unanswered answers "not implemented".
  Response dropped;
  Call(&dropped, "later");
  // Captured only to keep the output quiet; the text is discarded.
  testing::internal::CaptureStderr();
  held_.reset();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dropped.count, 1);
  EXPECT_TRUE(dropped.bytes.empty());
}

TEST_F(RegistrarTest, DestructionHandlerDestroysWrapperAndPlugins) {
  RegisterEcho();
  DestroyEngine();
  EXPECT_TRUE(plugin_destroyed_);

  // A new handle, even at the old address, gets a new wrapper.
  handle_ = FlutterStandinTestCreateRegistrar(false);
  FlutterStandinTestClearCallLog();
  flutter::PluginRegistrarWindows* registrar = Registrar();
  // Fetching the messenger again shows that a wrapper was built and not found. The missing view
  // confirms it, as the first engine had one.
  EXPECT_TRUE(CallsInOrder(CallLog(), {"FlutterDesktopPluginRegistrarGetMessenger"}));
  EXPECT_EQ(registrar->GetView(), nullptr);
}

TEST_F(RegistrarTest, ViewsByIdAreTheEnginesAndKeptPerId) {
  flutter::PluginRegistrarWindows* registrar = Registrar();
  flutter::FlutterView* first = registrar->GetViewById(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(registrar->GetViewById(0), first);
  EXPECT_EQ(registrar->GetViewById(1), nullptr);
}

TEST_F(RegistrarTest, TopLevelWindowDelegatesAreAskedInOrderUntilOneHandles) {
  flutter::PluginRegistrarWindows* registrar = Registrar();
  std::vector<std::string> asked;
  // The returned ids are what unregistering takes, so two delegates must not share one.
  const int passes =
      registrar->RegisterTopLevelWindowProcDelegate([&asked](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> {
        asked.push_back("passes");
        return std::nullopt;
      });
  const int handles = registrar->RegisterTopLevelWindowProcDelegate(
      [&asked](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
        asked.push_back("handles");
        if (message != WM_SETTINGCHANGE) return std::nullopt;
        // Adding 1 to wparam shows that the parameter reaches the delegate and the result comes
        // back: 41 in, 42 out.
        return static_cast<LRESULT>(wparam) + 1;
      });
  EXPECT_NE(passes, handles);

  intptr_t result = 0;
  EXPECT_TRUE(FlutterStandinTestDispatchTopLevelWindowMessage(handle_, WM_SETTINGCHANGE, 41, 0, &result));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(asked, (std::vector<std::string>{"passes", "handles"}));

  // The engine keeps its one callback until the last delegate goes.
  FlutterStandinTestClearCallLog();
  // One delegate remains, so the engine must not be called yet. The same message then goes
  // unhandled, because the one left only passes.
  registrar->UnregisterTopLevelWindowProcDelegate(handles);
  EXPECT_EQ(CallLog(), "");
  asked.clear();
  EXPECT_FALSE(FlutterStandinTestDispatchTopLevelWindowMessage(handle_, WM_SETTINGCHANGE, 41, 0, &result));
  EXPECT_EQ(asked, (std::vector<std::string>{"passes"}));
  registrar->UnregisterTopLevelWindowProcDelegate(passes);
  EXPECT_EQ(CallLog(), "FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate\n");
  // Removing an id that is already gone must do nothing: the log, not cleared in between, still
  // holds a single line.
  registrar->UnregisterTopLevelWindowProcDelegate(passes);
  EXPECT_EQ(CallLog(), "FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate\n");
}

TEST(FlutterEngineTest, RunnerRegistersPluginsThatGoWithTheEngine) {
  const int misuse_before = FlutterStandinTestMisuseCount();
  // Declared before the engine so that they outlive it on an early return as well, since the
  // plugin writes to the flag when it is destroyed.
  bool destroyed = false;
  std::unique_ptr<flutter::MethodResult<EncodableValue>> held;
  auto engine = std::make_unique<flutter::FlutterEngine>(flutter::DartProject(L"data"));
  EXPECT_TRUE(engine->Run());
  EXPECT_FALSE(engine->Run());

  FlutterDesktopPluginRegistrarRef handle = engine->GetRegistrarForPlugin("EchoPlugin");
  ASSERT_NE(handle, nullptr);
  EchoPlugin::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(handle), &destroyed,
      &held);
  auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<>("echo", std::make_unique<EncodableValue>(true)));
  Response response;
  EXPECT_TRUE(
      FlutterStandinTestDeliverMessage(handle, "echo", message->data(), message->size(), CollectResponse, &response));
  EXPECT_EQ(response.bytes, (Bytes{0, 1}));

  engine.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(FlutterStandinTestMisuseCount(), misuse_before);
}

TEST_F(RegistrarTest, RemovingTheHandlerUninstallsTheCallback) {
  RegisterEcho();
  // A second channel object with the same name reaches the handler installed by the first, because
  // the messenger keeps handlers by name.
  flutter::MethodChannel<EncodableValue> channel(Registrar()->messenger(), "echo",
                                                 &flutter::StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler(nullptr);
  EXPECT_FALSE(FlutterStandinTestHasCallback(handle_, "echo"));
}

}  // namespace

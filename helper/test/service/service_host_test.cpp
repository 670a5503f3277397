// The service frame's own logic, through a replacement of the service calls.
#include "service/windows/service_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service {
namespace {

using ::testing::_;
using ::testing::Return;

// Stands in for the Windows service calls, so the tests run without a service control manager. A
// call that has no expectation returns zero, and one beyond its expected count fails the test.
class MockServiceApi : public ServiceApi {
 public:
  MOCK_METHOD(BOOL, StartServiceCtrlDispatcherW, (const SERVICE_TABLE_ENTRYW*), (override));
  MOCK_METHOD(SERVICE_STATUS_HANDLE, RegisterServiceCtrlHandlerExW, (const wchar_t*, LPHANDLER_FUNCTION_EX, void*),
              (override));
  MOCK_METHOD(BOOL, SetServiceStatus, (SERVICE_STATUS_HANDLE, SERVICE_STATUS*), (override));
  MOCK_METHOD(DWORD, GetLastError, (), (override));
};

// Any non-null value will do: the tests only compare this handle and never dereference it. It is
// const rather than constexpr because reinterpret_cast is not allowed in a constant expression.
const auto kHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(0x1234);

TEST(ControlHandler, AnswersInterrogateAndRefusesEverythingButStop) {
  struct Case {
    DWORD control;
    DWORD expected;
  };
  // SERVICE_CONTROL_STOP has no row, so this table does not pin its handling. A new control code
  // needs only a new row.
  const Case cases[] = {
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR},
      {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_NETBINDADD, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_NETBINDDISABLE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_DEVICEEVENT, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_HARDWAREPROFILECHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_POWEREVENT, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_TIMECHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {SERVICE_CONTROL_TRIGGEREVENT, ERROR_CALL_NOT_IMPLEMENTED},
      {128, ERROR_CALL_NOT_IMPLEMENTED},
      {255, ERROR_CALL_NOT_IMPLEMENTED},
  };
  for (const auto& c : cases) {
    // The null context matches what run_service registers in the next test. The streamed code
    // tells which row failed, since all rows share this line.
    EXPECT_EQ(service_control_handler(c.control, 0, nullptr, nullptr), c.expected) << "control " << c.control;
  }
}

TEST(RunService, RegistersThenReportsRunningOnceThenServes) {
  MockServiceApi api;
  std::vector<std::string> order;
  SERVICE_STATUS reported{};
  // The matcher compares the handler by address, which ties the registration to the function
  // tested above. WillOnce also makes a second registration fail.
  EXPECT_CALL(api, RegisterServiceCtrlHandlerExW(_, service_control_handler, nullptr))
      .WillOnce([&](const wchar_t* name, LPHANDLER_FUNCTION_EX, void*) {
        EXPECT_EQ(std::wstring(name), L"QuillmarHelperService");
        order.push_back("register");
        return kHandle;
      });
  EXPECT_CALL(api, SetServiceStatus(kHandle, _)).WillOnce([&](SERVICE_STATUS_HANDLE, SERVICE_STATUS* status) {
    // The struct is copied during the call because the pointer need not stay valid after it; the
    // fields are checked once run_service has returned.
    reported = *status;
    order.push_back("report");
    return TRUE;
  });
  run_service(api, [&] { order.push_back("serve"); });

  // One shared vector records both mocked calls and the plain callback, so the order across all
  // three is checked. Serving before the report, or reporting twice, would change it.
  EXPECT_EQ(order, (std::vector<std::string>{"register", "report", "serve"}));
  EXPECT_EQ(reported.dwServiceType, 0x10u);
  EXPECT_EQ(reported.dwCurrentState, 4u);
  EXPECT_EQ(reported.dwControlsAccepted, 1u);
  EXPECT_EQ(reported.dwWin32ExitCode, 0u);
  EXPECT_EQ(reported.dwServiceSpecificExitCode, 0u);
  EXPECT_EQ(reported.dwCheckPoint, 0u);
  EXPECT_EQ(reported.dwWaitHint, 0u);
}

TEST(RunService, EndsSilentlyWhenRegistrationFails) {
  MockServiceApi api;
  // A null handle is how Windows signals a failed registration. Nothing can be reported without a
  // handle, hence the zero count for SetServiceStatus below.
  EXPECT_CALL(api, RegisterServiceCtrlHandlerExW(_, _, _)).WillOnce(Return(nullptr));
  // WillRepeatedly also accepts no call at all, so the test leaves open whether the error code is
  // read.
  EXPECT_CALL(api, GetLastError()).WillRepeatedly(Return(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_CALL(api, SetServiceStatus(_, _)).Times(0);
  bool served = false;
  run_service(api, [&] { served = true; });
  EXPECT_FALSE(served);
}

TEST(RunService, EndsSilentlyWhenTheReportFails) {
  MockServiceApi api;
  EXPECT_CALL(api, RegisterServiceCtrlHandlerExW(_, _, _)).WillOnce(Return(kHandle));
  // Registration succeeds here so that the report is reached; its FALSE must then keep the
  // callback from running.
  EXPECT_CALL(api, SetServiceStatus(_, _)).WillOnce(Return(FALSE));
  EXPECT_CALL(api, GetLastError()).WillRepeatedly(Return(ERROR_INVALID_HANDLE));
  bool served = false;
  run_service(api, [&] { served = true; });
  EXPECT_FALSE(served);
}

TEST(Dispatcher, HandsOverTheServiceTableAndReturnsZero) {
  MockServiceApi api;
  // The table is inspected inside the call, while it is certainly alive. Its second entry must be
  // all null, because the dispatcher reads entries until it meets that end mark.
  EXPECT_CALL(api, StartServiceCtrlDispatcherW(_)).WillOnce([](const SERVICE_TABLE_ENTRYW* table) {
    EXPECT_EQ(std::wstring(table[0].lpServiceName), L"QuillmarHelperService");
    EXPECT_EQ(table[0].lpServiceProc, service_main);
    EXPECT_EQ(table[1].lpServiceName, nullptr);
    EXPECT_EQ(table[1].lpServiceProc, nullptr);
    return TRUE;
  });
  EXPECT_EQ(run_service_dispatcher(api, service_main), 0);
}

TEST(DebugForm, NamesTheVariantAndQuotesItsText) {
  EXPECT_EQ(debug_form(ArgumentHasNulByte{"service name"}), "ArgumentHasNulByte(\"service name\")");
  // The explicit length of 3 keeps the embedded NUL; built from the bare literal, the view would
  // end after "a" and the name would be accepted.
  EXPECT_TRUE(std::holds_alternative<ServiceError>(to_service_name(std::string_view("a\0b", 3))));
  EXPECT_EQ(std::get<std::wstring>(to_service_name("QuillmarHelperService")), L"QuillmarHelperService");

  const std::string form = debug_form(Winapi{1063});
  // rfind with position 0 can match only at the start, which makes it a prefix test. The message
  // text itself is not compared, only what stands before and after it.
  EXPECT_EQ(form.rfind("Winapi(Os { code: 1063, kind: Uncategorized, message: \"", 0), 0u) << form;
  EXPECT_EQ(form.substr(form.size() - 4), "\" })") << form;
}

}  // namespace
}  // namespace service

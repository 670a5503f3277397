#ifndef FLUTTER_STANDIN_FLUTTER_VIEW_H_
#define FLUTTER_STANDIN_FLUTTER_VIEW_H_

#include <flutter_windows.h>

#include <cstdint>

namespace flutter {

// Identifies a view of an engine; the first view has id 0.
typedef int64_t FlutterViewId;

// The window a Flutter engine draws into.
class FlutterView {
 public:
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  virtual ~FlutterView() = default;

  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  HWND GetNativeWindow() { return FlutterDesktopViewGetHWND(view_); }

 private:
  FlutterDesktopViewRef view_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_FLUTTER_VIEW_H_

// The start body: an object with "path" and "arg" or an array of two strings, read with the
// strict JSON reader. Its messages reach the client verbatim in the 400 reply.
#include "service/hub/start_params.h"

#include <string>

#include "service/hub/json/reader.h"

namespace hub {
namespace {

using json::Reader;

// Quoted in both the wrong-type and the wrong-length message, so a change here changes the text of
// the 400 reply.
constexpr char kExpectRecord[] = "struct StartParams";

// Serves one body: json_ holds both the reading position and the error, so decode() is meant to
// run once per reader.
class StartParamsReader {
 public:
  explicit StartParamsReader(std::string_view body) : json_(body) {}

  DecodeResult decode() {
    StartParams params;
    // A complete record is not enough: anything but the end of the body after it makes the result
    // an error too.
    if (read_record(params) && json_.at_end()) return params;
    return DecodeError{json_.error_text()};
  }

 private:
  bool read_record(StartParams& out) {
    const int c = json_.peek_value();
    // End of input returns here, ahead of the place() call that the failures below go through.
    if (c == Reader::kEof) return false;
    bool ok;
    if (c == '[') {
      json_.eat();
      // The elements are read first, as the argument; close_after then gets their outcome together
      // with the closing step.
      ok = json_.close_after(read_record_elements(out), &Reader::close_array);
    } else if (c == '{') {
      json_.eat();
      ok = json_.close_after(read_record_members(out), &Reader::close_object);
    } else {
      ok = json_.invalid_type(kExpectRecord);
    }
    // The one place() call for failures raised with fail_unplaced in either record reader.
    if (!ok) json_.place();
    return ok;
  }

  bool read_record_elements(StartParams& out) {
    bool first = true;
    std::string* fields[] = {&out.path, &out.arg};
    // For ["a"], n = 0 fills path and n = 1 meets the end, giving "invalid length 1, expected
    // struct StartParams with 2 elements".
    for (int n = 0; n < 2; ++n) {
      const Reader::Step step = json_.next_element(first);
      if (step == Reader::Step::kFailed) return false;
      if (step == Reader::Step::kDone) {
        return json_.fail_unplaced("invalid length " + std::to_string(n) + ", expected " + kExpectRecord +
                                   " with 2 elements");
      }
      if (!json_.read_string(*fields[n])) return false;
    }
    return true;
  }

  // Keys match exactly; other members are skipped whatever they hold.
  bool read_record_members(StartParams& out) {
    bool first = true;
    bool have_path = false;
    bool have_arg = false;
    std::string key;
    for (;;) {
      const Reader::Step step = json_.next_key(first, key);
      if (step == Reader::Step::kFailed) return false;
      if (step == Reader::Step::kDone) break;
      const bool is_path = key == "path";
      if (!is_path && key != "arg") {
        if (!json_.read_colon() || !json_.skip_value()) return false;
        continue;
      }
      bool& have = is_path ? have_path : have_arg;
      // A repeat is refused on its key, before its colon and value are read.
      if (have) return json_.fail_unplaced(is_path ? "duplicate field `path`" : "duplicate field `arg`");
      if (!json_.read_colon() || !json_.read_string(is_path ? out.path : out.arg)) return false;
      have = true;
    }
    // With both fields absent, as in {}, only path is reported.
    if (!have_path) return json_.fail_unplaced("missing field `path`");
    if (!have_arg) return json_.fail_unplaced("missing field `arg`");
    return true;
  }

  Reader json_;
};

}  // namespace

DecodeResult decode_start_params(std::string_view body) { return StartParamsReader(body).decode(); }

}  // namespace hub

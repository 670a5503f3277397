#ifndef FLUTTER_STANDIN_ENCODABLE_VALUE_H_
#define FLUTTER_STANDIN_ENCODABLE_VALUE_H_

#include <any>
#if __cplusplus >= 202002L
#include <compare>
#endif
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

// A value of an application-defined type, carried through EncodableValue for
// codecs whose serializer knows that type. The standard serializer knows none.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(const std::any& value) : value_(value) {}
  ~CustomEncodableValue() = default;

  operator std::any&() { return value_; }
  operator const std::any&() const { return value_; }

  const std::type_info& type() const noexcept { return value_.type(); }

  // Custom values have no value semantics the wrapper can see: they compare by
  // identity, which keeps maps keyed by them well ordered.
  friend bool operator==(const CustomEncodableValue& a, const CustomEncodableValue& b) { return &a == &b; }
  friend bool operator!=(const CustomEncodableValue& a, const CustomEncodableValue& b) { return &a != &b; }
  friend bool operator<(const CustomEncodableValue& a, const CustomEncodableValue& b) { return &a < &b; }

 private:
  std::any value_;
};

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {
// The alternatives, in the order the variant index follows.
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap,
                 CustomEncodableValue, std::vector<float>>;
}  // namespace internal

// The value type of the standard codecs: a std::variant, so std::get,
// std::get_if and std::holds_alternative work on it directly.
class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  explicit EncodableValue() = default;

  // A string literal would otherwise pick the bool alternative.
  explicit EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* string) {
    super::operator=(std::string(string));
    return *this;
  }

  // Direct initialisation from a value of (or convertible to) one alternative.
  template <class T>
  constexpr explicit EncodableValue(T&& t) : super(std::forward<T>(t)) {}

  EncodableValue(const CustomEncodableValue& value) : super(value) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The integer held as int32_t or int64_t, widened to 64 bits. Calling it on
  // any other alternative is a programming error (std::bad_variant_access).
  int64_t LongValue() const {
    if (const auto* small = std::get_if<int32_t>(this)) {
      return *small;
    }
    return std::get<int64_t>(*this);
  }

  // Equality and ordering are the variant's: first the alternative, then the
  // held value. They are written out (internal::ValueCompare) for two reasons:
  // the standard library's comparison of a map compares each key both ways,
  // which costs a factor per level of nesting; and under C++20 std::variant's
  // own operator<=>, for a variant holding a vector of itself, has constraints
  // that depend on themselves and fail to compile, unless an exact match such
  // as the one below is there first.
  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);
  friend bool operator>(const EncodableValue& a, const EncodableValue& b) { return b < a; }
  friend bool operator<=(const EncodableValue& a, const EncodableValue& b) { return !(b < a); }
  friend bool operator>=(const EncodableValue& a, const EncodableValue& b) { return !(a < b); }
#if __cplusplus >= 202002L
  friend std::partial_ordering operator<=>(const EncodableValue& a, const EncodableValue& b);
#endif
};

namespace internal {

// Three-way comparisons written out, so that comparing nested lists and maps
// never goes through the standard library's comparison of containers of
// EncodableValue (which would recurse into the variant's own constraints).
// Each element is compared once: comparing with `<` both ways at every level
// costs a factor per level of nesting, and a message of a few kilobytes that
// nests maps in map keys then takes longer to decode than anyone waits.
int ValueCompare(const EncodableValue& a, const EncodableValue& b);
template <typename T>
int ValueCompare(const T& a, const T& b);
template <typename K, typename V>
int ValueCompare(const std::pair<K, V>& a, const std::pair<K, V>& b);
template <typename T>
int ValueCompare(const std::vector<T>& a, const std::vector<T>& b);
template <typename K, typename V>
int ValueCompare(const std::map<K, V>& a, const std::map<K, V>& b);

template <typename Range>
int RangeCompare(const Range& a, const Range& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (const int c = ValueCompare(*ia, *ib); c != 0) return c;
  }
  if (ia == a.end()) return ib == b.end() ? 0 : -1;
  return 1;
}

// Values that `<` leaves unordered either way (NaN) count as equivalent.
template <typename T>
int ValueCompare(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}
template <typename K, typename V>
int ValueCompare(const std::pair<K, V>& a, const std::pair<K, V>& b) {
  if (const int c = ValueCompare(a.first, b.first); c != 0) return c;
  return ValueCompare(a.second, b.second);
}
template <typename T>
int ValueCompare(const std::vector<T>& a, const std::vector<T>& b) {
  return RangeCompare(a, b);
}
template <typename K, typename V>
int ValueCompare(const std::map<K, V>& a, const std::map<K, V>& b) {
  return RangeCompare(a, b);
}

template <typename T>
bool ValueEqual(const T& a, const T& b) {
  return a == b;
}
template <typename T>
bool ValueEqual(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
template <typename K, typename V>
bool ValueEqual(const std::map<K, V>& a, const std::map<K, V>& b) {
  if (a.size() != b.size()) return false;
  auto ib = b.begin();
  for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
    if (!(ia->first == ib->first) || !(ia->second == ib->second)) return false;
  }
  return true;
}

}  // namespace internal

inline int internal::ValueCompare(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    return a.index() < b.index() ? -1 : 1;
  }
  return std::visit(
      [&b](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        return internal::ValueCompare(held, std::get<Held>(b));
      },
      static_cast<const EncodableValue::super&>(a));
}

inline bool operator<(const EncodableValue& a, const EncodableValue& b) { return internal::ValueCompare(a, b) < 0; }

#if __cplusplus >= 202002L
inline std::partial_ordering operator<=>(const EncodableValue& a, const EncodableValue& b) {
  const int order = internal::ValueCompare(a, b);
  return order < 0   ? std::partial_ordering::less
         : order > 0 ? std::partial_ordering::greater
                     : std::partial_ordering::equivalent;
}
#endif

inline bool operator==(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) {
    return false;
  }
  return std::visit(
      [&b](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        return internal::ValueEqual(held, std::get<Held>(b));
      },
      static_cast<const EncodableValue::super&>(a));
}

}  // namespace flutter

#endif  // FLUTTER_STANDIN_ENCODABLE_VALUE_H_

// The values that cross a method channel: null, bool, 64-bit int, double, string, list and
// string-keyed map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaron::engine {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, ValueList, ValueMap>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : storage_(v) {}
  Value(int v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : storage_(v) {}
  Value(double v) : storage_(v) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(ValueList v) : storage_(std::move(v)) {}
  Value(ValueMap v) : storage_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  // The value as T, or nullptr when it holds another kind.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }
  // The map entry under key, or nullptr when this is no map or has no such key.
  const Value* find(const std::string& key) const;

  const Storage& storage() const { return storage_; }
  bool operator==(const Value& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

}  // namespace tessaron::engine

#pragma once
// One order to the terminal as the exports compose it: the command name of its code with the
// order's argument, "order", "type", the attached files and the camera orders' strings,
// written compactly with the members in byte order of their names (so the command name,
// which begins with a capital, comes first and "type" last).

#include <string>
#include <vector>

#include <json/value.h>

#include "terminal-sdk/json/order_json.h"

namespace sdk {

class OrderMessage {
 public:
  explicit OrderMessage(int order);

  // The command name's member holds the text as it is (a null text is the empty text).
  OrderMessage& Value(const char* text);
  // ... the compact text of an inner object, so the terminal gets JSON inside a string.
  OrderMessage& Inner(const Json::Value& inner);
  // ... a JSON value as it is (the batch order's object).
  OrderMessage& ValueJson(const Json::Value& value);
  // "type" other than the text "1" (or "2" once a file is attached).
  OrderMessage& Type(const Json::Value& type);
  // One more entry of "stringarray".
  OrderMessage& String(const std::string& text);
  // The batch order: the code as decimal text, the writer's final line feed kept.
  OrderMessage& Batch();

  // Attaches a file: its base name and size go to "filename" and "type" becomes "2". -6
  // when the path is empty or the file does not open (nothing is attached then), else 0.
  int Attach(const char* path);

  int Order() const { return order_; }
  // Paths of the attached files, in order.
  const std::vector<std::string>& Files() const { return files_; }
  std::string Text() const;

 private:
  int order_;
  bool batch_ = false;
  bool hasValue_ = false;
  Json::Value value_;
  Json::Value type_{"1"};
  std::vector<std::string> files_;
  std::vector<std::string> strings_;
};

}  // namespace sdk

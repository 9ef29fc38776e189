#include "terminal-sdk/orders/order_message.h"

#include "terminal-sdk/orders/order_table.h"

namespace sdk {

OrderMessage::OrderMessage(int order) : order_(order) {}

OrderMessage& OrderMessage::Value(const char* text) {
  return ValueJson(Json::Value(text ? text : ""));
}

OrderMessage& OrderMessage::Inner(const Json::Value& inner) {
  return ValueJson(Json::Value(JsonToText(inner)));
}

OrderMessage& OrderMessage::ValueJson(const Json::Value& value) {
  value_ = value;
  hasValue_ = true;
  return *this;
}

OrderMessage& OrderMessage::Type(const Json::Value& type) {
  type_ = type;
  return *this;
}

OrderMessage& OrderMessage::String(const std::string& text) {
  strings_.push_back(text);
  return *this;
}

OrderMessage& OrderMessage::Batch() {
  batch_ = true;
  return *this;
}

int OrderMessage::Attach(const char* path) {
  if (!path || !*path) return -6;
  OrderJson probe;
  if (!probe.AddFile(path)) return -6;
  files_.emplace_back(path);
  type_ = "2";
  return 0;
}

std::string OrderMessage::Text() const {
  OrderJson order;
  const std::string name = CommandNameForOrder(order_);
  if (hasValue_) order.Set(name, value_.isNull() ? Json::Value("") : value_);
  for (const auto& f : files_) order.AddFile(f);
  for (const auto& s : strings_) order.AddString(s);
  order.Set("order", batch_ ? Json::Value(std::to_string(order_)) : Json::Value(order_));
  order.Set("type", type_);
  std::string text = order.ToText();
  if (batch_) text += '\n';
  return text;
}

}  // namespace sdk

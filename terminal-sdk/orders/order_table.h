#pragma once
// The orders the SDK sends: each order code with its command name, the key under which the
// order's argument travels and under which the terminal's answer comes back.

#include <string>

namespace sdk {

// The command name of an order code; the empty text for a code the table does not hold.
std::string CommandNameForOrder(int order);

// The orders the table holds, in ascending code order.
struct OrderRow {
  int order;
  const char* name;
};
const OrderRow* OrderTableBegin();
const OrderRow* OrderTableEnd();

// A caller's pen width as the terminal takes it: clamped to 1..10, times 2.5, truncated.
int ScalePenWidth(int width);

}  // namespace sdk

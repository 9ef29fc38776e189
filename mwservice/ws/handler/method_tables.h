#pragma once
// The seven method tables of the websocket services. Each table lists the names its service
// answers; the method sets enter their methods at start-up, before any listener opens, and
// a listed name whose method is not entered answers like an unknown name.

#include "mwservice/ws/handler/handler_map.h"

namespace mw::ws::handler {

struct MethodTables {
  MethodTables();
  HandlerMap connectCom;
  HandlerMap mw;  // Reload runs alone
  HandlerMap p11;
  HandlerMap seal;
  HandlerMap webpdf;
  HandlerMap webseal;
  HandlerMap pmr3;
};

// The process's tables, made on first use.
MethodTables& Tables();

}  // namespace mw::ws::handler

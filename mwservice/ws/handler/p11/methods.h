#pragma once
// The p11 method set: its table in the order of the p11 service's names
// (method_tables.cpp), with the rules for an empty parameter, entered at start-up.
//
// A p11 method is written as the other sets write theirs (kit/conventions.h): a request
// record with MW_JSON (and MW_REQUIRED for the keys that may not be empty), DecodeParam,
// and a reply record extending Response, through Answer; errors as values. A method joins the
// set with a line in P11Methods in the table's order; one that reads no parameter is named in
// noParam as well.
#include "mwservice/common/error.h"
#include "mwservice/ws/handler/handler_map.h"
#include "mwservice/ws/handler/kit/conventions.h"

namespace mw::ws::handler::p11 {

const kit::MethodSet& P11Methods();
// Enters the set into the p11 method table, and the emptying of the kept certificates into
// the resets that ResetSelectCert runs (reset_select.h).
Status RegisterMethods(HandlerMap& table);

}  // namespace mw::ws::handler::p11

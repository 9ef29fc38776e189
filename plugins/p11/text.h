#pragma once
// The P11 plug-in's texts convert as every plug-in's do (plugins/frame/text.h).

#include "plugins/frame/text.h"

namespace plugins::p11 {

using frame::AnsiToBstr;
using frame::AnsiToBstrChecked;
using frame::AnsiToUtf8;
using frame::BstrToAnsi;
using frame::BstrToUtf8;
using frame::Utf8ToAnsi;

}  // namespace plugins::p11

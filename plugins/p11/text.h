#pragma once
// The P11 plug-in's texts convert as every plug-in's do (plugins/frame/text.h).

#include "plugins/frame/text.h"

namespace p11 {

using plugins::AnsiToBstr;
using plugins::AnsiToBstrChecked;
using plugins::AnsiToUtf8;
using plugins::BstrToAnsi;
using plugins::BstrToUtf8;
using plugins::Utf8ToAnsi;

}  // namespace p11

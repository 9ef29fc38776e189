#pragma once
// The terminal control's class and interface as the plug-in uses them: each operation's
// name, by which it is invoked, and its position in the interface.

#include "plugins/frame/control.h"

namespace plugins::pmr3 {

using frame::Operation;

inline constexpr const char* kControlClsid = "{C7616D6A-A570-4D5A-8B3D-70DD9CA11F74}";
inline constexpr const char* kControlIid = "{963E3DED-21DA-4E2B-9228-DDADD4AD7A50}";

namespace control {
inline constexpr Operation GetSignImageSyn{25, "GetSignImageSyn"};
inline constexpr Operation ComGetGradeWithInfoSyn{26, "ComGetGradeWithInfoSyn"};
inline constexpr Operation ComTransmitDataSyn{37, "ComTransmitDataSyn"};
inline constexpr Operation GetGradeSyn{41, "GetGradeSyn"};
}  // namespace control

}  // namespace plugins::pmr3

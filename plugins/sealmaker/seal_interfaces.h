#pragma once
// The seal-making control's class and its two interfaces as the plug-in uses them: each
// operation's name, by which it is invoked, and its position in its interface.

#include "plugins/frame/control.h"

namespace plugins::sealmaker {

using frame::Operation;

inline constexpr const char* kControlClsid = "{B8D5CF3F-FD13-48DA-A6C1-BA38DCE5262E}";
inline constexpr const char* kControlIid = "{829D0002-DCC2-4205-950A-0B25ABA77774}";

// ISealMakerControl.
namespace control {
inline constexpr Operation GetErrMsg{1, "GetErrMsg"};
inline constexpr Operation CreateSealInfo{2, "CreateSealInfo"};
inline constexpr Operation MakeSeal{3, "MakeSeal"};
inline constexpr Operation GetSealCount{5, "GetSealCount"};
inline constexpr Operation DeleteSeal_s{7, "DeleteSeal_s"};
}  // namespace control

// ISealInfo, the description of one seal.
namespace info {
inline constexpr Operation put_UserName{2, "put_UserName"};
inline constexpr Operation put_SealName{4, "put_SealName"};
inline constexpr Operation put_Holder{6, "put_Holder"};
inline constexpr Operation put_IDCard{8, "put_IDCard"};
inline constexpr Operation put_Phone{10, "put_Phone"};
inline constexpr Operation put_EnableDate{12, "put_EnableDate"};
inline constexpr Operation put_DisableDate{14, "put_DisableDate"};
inline constexpr Operation get_TransPicB64{27, "get_TransPicB64"};
inline constexpr Operation put_TransPicB64{28, "put_TransPicB64"};
inline constexpr Operation put_DisabledKeyname{30, "put_DisabledKeyname"};
inline constexpr Operation put_SealPicHeight{32, "put_SealPicHeight"};
inline constexpr Operation put_SealPicWidth{34, "put_SealPicWidth"};
inline constexpr Operation get_SealSN{35, "get_SealSN"};
inline constexpr Operation put_CertSubjectCN{37, "put_CertSubjectCN"};
}  // namespace info

}  // namespace plugins::sealmaker

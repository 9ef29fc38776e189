#include "terminal-sdk/orders/order_table.h"

#include <algorithm>
#include <iterator>

namespace sdk {
namespace {

// Wire names differ from the export names in places (WYQ_SignNameCopy sends
// "WYQDOLV_SignName", WYQDOLV_PDFConfirm "WyQDOLV_PDFConfirmCB"): the terminal knows these.
constexpr OrderRow kOrders[] = {
    {3841, "WYQ_SignNameEx"},
    {3842, "WYQDOLV_SignName"},
    {3843, "WYQ_GetFrame"},
    {3844, "WYQ_StartLiveDetection"},
    {3845, "WYQ_StartFace"},
    {3846, "WYQ_ReadID"},
    {3847, "WYQDOLV_ReadFingerprint"},
    {3848, "WYQ_StartScreenCapture"},
    {3849, "WYQ_StartPreview"},
    {3857, "WYQ_OpenURL"},
    {3858, "WYQ_TellerInfo"},
    {3859, "WYQ_StartEvaluator"},
    {3860, "WYQ_FileUpload"},
    {3861, "WYQ_FileDelete"},
    {3862, "WYQ_UpdateFile"},
    {3863, "WYQ_GetVer"},
    {3864, "WYQ_GetSN"},
    {3865, "WYQ_SetIsOneByOne"},
    {3872, "WYQ_CancelOperate"},
    {3874, "WYQDOLV_PDFPostil"},
    {3877, "WYQ_Keyboard"},
    {3888, "WYQ_TheScreenSwitch"},
    {3890, "WYQ_ShutdownRestart"},
    {3891, "WYQ_SetQRCodeType"},
    {3892, "WYQ_GetQRCode"},
    {3893, "WYQ_StartSignEx4"},
    {3908, "WYQ_StartAppraise"},
    {3921, "WyQDOLV_PDFConfirmCB"},
    {3925, "UPDate"},
    {3956, "WYQ_GetDeviceModule"},
    {3961, "WYQ_HtmlSN"},
    {3973, "WYQDOLV_InputMP3"},
    {3986, "WYQ_PdfSignToImage"},
    {3998, "WYQ_BatchSign"},
    {4000, "WYQ_StartPDFSignWithClickPos"},
    {4001, "WYQ_StartSign2"},
    {4007, "WYQ_BD_Face_Dll_Install"},
    {4061, "WYQ_GetLogTxtFile"},
};

}  // namespace

const OrderRow* OrderTableBegin() { return std::begin(kOrders); }
const OrderRow* OrderTableEnd() { return std::end(kOrders); }

std::string CommandNameForOrder(int order) {
  const OrderRow* row =
      std::lower_bound(std::begin(kOrders), std::end(kOrders), order,
                       [](const OrderRow& r, int code) { return r.order < code; });
  return row != std::end(kOrders) && row->order == order ? row->name : "";
}

int ScalePenWidth(int width) {
  const int clamped = std::clamp(width, 1, 10);
  return static_cast<int>(clamped * 2.5);
}

}  // namespace sdk

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "terminal-sdk/orders/base64.h"
#include "terminal-sdk/orders/order_message.h"
#include "terminal-sdk/orders/order_table.h"
#include "testing/support/shell.h"
#include "testing/support/test_env.h"

namespace sdk {
namespace {

TEST(OrderTable, ThirtyEightRowsAndNothingElse) {
  EXPECT_EQ(OrderTableEnd() - OrderTableBegin(), 38);
  int last = 0;
  for (const OrderRow* r = OrderTableBegin(); r != OrderTableEnd(); ++r) {
    EXPECT_GT(r->order, last);
    last = r->order;
    EXPECT_EQ(CommandNameForOrder(r->order), r->name);
  }
  for (int code : {0, 3840, 3850, 3866, 3999, 4062, -1}) EXPECT_EQ(CommandNameForOrder(code), "");
  EXPECT_EQ(CommandNameForOrder(4000), "WYQ_StartPDFSignWithClickPos");
}

// Every row's plain order text: the command name first, "order" as a number, "type" last,
// no line feed at the end.
TEST(OrderMessage, EveryRowOfTheTable) {
  for (const OrderRow* r = OrderTableBegin(); r != OrderTableEnd(); ++r) {
    EXPECT_EQ(OrderMessage(r->order).Value("0").Text(),
              "{\"" + std::string(r->name) + "\":\"0\",\"order\":" + std::to_string(r->order) +
                  ",\"type\":\"1\"}");
  }
}

// The exports whose wire name is not their own name send the table's name.
TEST(OrderMessage, WireNamesThatDifferFromTheExport) {
  struct Case {
    const char* exportName;
    int order;
    const char* wire;
  };
  const Case cases[] = {
      {"WYQ_SignNameCopy", 3842, "WYQDOLV_SignName"},
      {"WYQ_StartKeyboard", 3877, "WYQ_Keyboard"},
      {"WYQ_SetIMGFileList", 3860, "WYQ_FileUpload"},
      {"WYQ_IMGFileDelete", 3861, "WYQ_FileDelete"},
      {"WYQ_HTMLSN", 3961, "WYQ_HtmlSN"},
      {"WYQ_StartSign", 4001, "WYQ_StartSign2"},
      {"WYQDOLV_PDFConfirm", 3921, "WyQDOLV_PDFConfirmCB"},
      {"WYQ_PushMultiDocument", 3998, "WYQ_BatchSign"},
      {"WYQ_ReadFingerprintNoSave", 3847, "WYQDOLV_ReadFingerprint"},
      {"WYQ_GetLogFile", 4061, "WYQ_GetLogTxtFile"},
      {"WYQ_SignNamePointEx", 3841, "WYQ_SignNameEx"},
  };
  for (const auto& c : cases) {
    const std::string text = OrderMessage(c.order).Value("x").Text();
    EXPECT_EQ(text.rfind(std::string("{\"") + c.wire + "\":\"x\"", 0), 0u) << c.exportName;
  }
}

TEST(OrderMessage, InnerObjectsFilesStringsAndTheBatch) {
  Json::Value fp(Json::objectValue);
  fp["count"] = 5;
  fp["timeout"] = 0;
  fp["FingerType"] = 1;
  EXPECT_EQ(OrderMessage(3847).Inner(fp).Text(),
            R"({"WYQDOLV_ReadFingerprint":"{\"FingerType\":1,\"count\":5,\"timeout\":0}",)"
            R"("order":3847,"type":"1"})");

  // Texts in the callers' code page pass unchanged, null as the empty text.
  Json::Value id(Json::objectValue);
  id["name"] = "\xd5\xc5\xc8\xfd";  // GBK
  id["idnum"] = "";
  id["timeout"] = "0";
  EXPECT_EQ(OrderMessage(3846).Inner(id).Text(),
            "{\"WYQ_ReadID\":\"{\\\"idnum\\\":\\\"\\\",\\\"name\\\":\\\"\xd5\xc5\xc8\xfd\\\","
            "\\\"timeout\\\":\\\"0\\\"}\",\"order\":3846,\"type\":\"1\"}");
  EXPECT_EQ(OrderMessage(3872).Value(nullptr).Text(),
            R"({"WYQ_CancelOperate":"","order":3872,"type":"1"})");

  // No command-name member, and the number 1 as "type".
  EXPECT_EQ(OrderMessage(3864).Text(), R"({"order":3864,"type":"1"})");
  EXPECT_EQ(OrderMessage(3841).Value("{}").Type(1).Text(),
            R"({"WYQ_SignNameEx":"{}","order":3841,"type":1})");

  EXPECT_EQ(OrderMessage(3843).Value("7").String("640").String("480").String("0").Text(),
            R"({"WYQ_GetFrame":"7","order":3843,"stringarray":["640","480","0"],"type":"1"})");

  const std::string dir = mw::testing::support::MakeTestDir("sdkorders-");
  const std::string pdf = dir + "/doc.pdf";
  std::ofstream(pdf) << "%PDF-";
  OrderMessage upload(3860);
  upload.Value("3");
  EXPECT_EQ(upload.Attach(nullptr), -6);
  EXPECT_EQ(upload.Attach(""), -6);
  EXPECT_EQ(upload.Attach((dir + "/missing.pdf").c_str()), -6);
  EXPECT_EQ(upload.Text(), R"({"WYQ_FileUpload":"3","order":3860,"type":"1"})");
  ASSERT_EQ(upload.Attach(pdf.c_str()), 0);
  EXPECT_EQ(upload.Text(),
            R"({"WYQ_FileUpload":"3","filename":["doc.pdf","5"],"order":3860,"type":"2"})");
  EXPECT_EQ(upload.Files(), std::vector<std::string>{pdf});

  Json::Value batch(Json::objectValue);
  batch["title"] = "t";
  batch["timeOut"] = "";
  batch["fileName"].append("a");
  OrderMessage push(3998);
  push.ValueJson(batch).Batch();
  ASSERT_EQ(push.Attach(pdf.c_str()), 0);
  ASSERT_EQ(push.Attach(pdf.c_str()), 0);
  EXPECT_EQ(push.Text(), R"({"WYQ_BatchSign":{"fileName":["a"],"timeOut":"","title":"t"},)"
                         R"("filename":["doc.pdf","5","doc.pdf","5"],"order":"3998","type":"2"})"
                         "\n");
}

TEST(PenWidth, ClampedThenScaled) {
  const std::pair<int, int> cases[] = {{INT_MIN, 2}, {-3, 2},  {0, 2},       {1, 2},
                                       {2, 5},       {3, 7},   {4, 10},      {7, 17},
                                       {10, 25},     {11, 25}, {INT_MAX, 25}};
  for (auto [in, out] : cases) EXPECT_EQ(ScalePenWidth(in), out) << in;
}

TEST(Base64, DecodeIsLenient) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QU JD", "ABC"},            // a blank inside
      {"QUJD\r\nREVG", "ABCDEF"},  // a line break inside
      {"QQ==", "A"},               // two characters and "==": one byte
      {"QUI=", "AB"},
      {"Q=", ""},          // one character and "=": nothing
      {"QUJDQ=", ""},      // a dangling character ends in nothing at all
      {"QUJDRA", "ABCD"},  // a partial group without padding: its whole bytes
      {"QUJDR", "ABC"},
      {"QQ==QUJD", "A"},  // the padding ends the text
      {"Q===", ""},
      {"", ""},
      {"!!QUJD**", "ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  // The length bounds the reading, and so does a zero byte.
  EXPECT_EQ(Base64Decode("QUJDREVG", 4), "ABC");
  EXPECT_EQ(Base64Decode(std::string_view("QUJD\0REVG", 9)), "ABC");
  EXPECT_EQ(Base64Decode(nullptr, 4), "");
}

TEST(Base64, EncodeAsPythonDoes) {
  std::vector<std::string> inputs;
  std::string program = "import base64, sys\n";
  for (size_t n : {0, 1, 2, 3, 4, 5, 300}) {
    std::string in(n, '\0');
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    inputs.push_back(in);
    program += "print(base64.b64encode(bytes(((i * 37 + 11) & 255) for i in range(" +
               std::to_string(n) + "))).decode())\n";
  }
  auto [status, out] = mw::testing::support::Shell("python3 -c '" + program + "'");
  ASSERT_EQ(status, 0) << out;
  size_t at = 0;
  for (const auto& in : inputs) {
    const size_t nl = out.find('\n', at);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(Base64Encode(in), out.substr(at, nl - at)) << in.size();
    EXPECT_EQ(Base64Decode(Base64Encode(in)), in);
    at = nl + 1;
  }
}

}  // namespace
}  // namespace sdk

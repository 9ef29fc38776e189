#include "mwservice/seal/context/stand_alone/seal_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "mwservice/common/data.h"

#include "mwservice/seal/asn1/seal.h"
#include "mwservice/seal/context/stand_alone/stand_alone_test_support.h"

namespace mw::seal::context::stand_alone {
namespace {

using testing::StandAloneTest;

class SealStoreTest : public StandAloneTest {
 protected:
  std::string Index() { return FileText(*app1_, kSealIndexFile); }
  std::string IndexText() { return common::GbkToUtf8(Index()); }
  // The UTF-8 text in GBK, as iconv writes it.
  std::string Gbk(const std::string& text) {
    dir_.Write("utf8.txt", text);
    return dir_.Run("iconv -f UTF-8 -t GBK utf8.txt").value_or("<iconv failed>");
  }
};

TEST_F(SealStoreTest, InstallWritesTheIndexInGbkAndTheSealFiles) {
  const std::string a = Seal({s1_}, "A1", "合同专用章"), b = Seal({s1_}, "B2", "Seal B");
  ASSERT_TRUE(InstallSeals(*app1_, {a}));
  EXPECT_EQ(Index(), Gbk("ZSA1=合同专用章=1\n"));
  ASSERT_TRUE(InstallSeals(*app1_, {b}));
  EXPECT_EQ(Index(), Gbk("ZSA1=合同专用章=1\nZSB2=Seal B=1\n"));
  auto der = common::Base64Decode(a);
  EXPECT_EQ(FileText(*app1_, "ZSA1"), *der);

  // Installed again: the file is replaced, the entry keeps its place and takes the new name.
  ASSERT_TRUE(InstallSeals(*app1_, {Seal({s1_}, "A1", "New A")}));
  EXPECT_EQ(Index(), "ZSA1=New A=1\nZSB2=Seal B=1\n");
  // A GB seal is type 2.
  ASSERT_TRUE(InstallSeals(*app1_, {Seal({s1_}, "C3", "GB seal", true)}));
  EXPECT_EQ(Index(), "ZSA1=New A=1\nZSB2=Seal B=1\nZSC3=GB seal=2\n");
  // The other key's application is untouched.
  EXPECT_FALSE(Has(*app2_, kSealIndexFile));
}

TEST_F(SealStoreTest, SealTypeOneStandsFirstAndReorders) {
  ASSERT_TRUE(InstallSeals(*app1_, {Seal({s1_}, "A"), Seal({s1_}, "B"), Seal({s1_}, "C")}));
  // sealType "1" without appId: no SealInfo file, the seal stands first all the same.
  ASSERT_TRUE(InstallSealsWithSealInfo(*app1_, {Seal({s1_}, "D", "d")}, {{"x", "1", ""}}));
  EXPECT_EQ(IndexText(), "ZSD=d=1\nZSA=测试专用章=1\nZSB=测试专用章=1\nZSC=测试专用章=1\n");
  EXPECT_FALSE(Has(*app1_, "SealInfoD"));

  // With both members the SealInfo file is written under the seal's own serial.
  ASSERT_TRUE(InstallSealsWithSealInfo(*app1_, {Seal({s1_}, "B", "b")}, {{"ignored", "2", "app"}}));
  EXPECT_EQ(FileText(*app1_, "SealInfoB"), R"({"sn":"B","sealType":"2","appId":"app"})");
  EXPECT_EQ(*ChangeSealsOrder(*app1_), false) << "no SealInfo of type 1";

  ASSERT_TRUE(WriteSealInfoFile(*app1_, "C", "1", "app"));
  EXPECT_EQ(*ChangeSealsOrder(*app1_), true);
  EXPECT_EQ(IndexText(), "ZSC=测试专用章=1\nZSD=d=1\nZSA=测试专用章=1\nZSB=b=1\n");
  EXPECT_EQ(*ChangeSealsOrder(*app1_), true) << "already first: nothing written";
  EXPECT_EQ(*GetSealBySealType(*app1_, "2"), "B");
  EXPECT_FALSE(GetSealBySealType(*app1_, "9"));

  auto mismatch = InstallSealsWithSealInfo(*app1_, {Seal({s1_}, "E"), Seal({s1_}, "F")}, {{}});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "印章附加信息必须和印章个数一致");
  EXPECT_FALSE(Has(*app1_, "ZSE"));
}

TEST_F(SealStoreTest, SingleQuotedSealInfoIsRead) {
  ASSERT_TRUE(middleware::WriteFile(
      *app1_, "SealInfoQ",
      asn1::Bytes{'{', '\'', 's', 'n', '\'', ':', '\'', 'Q', '\'', ',', '\'', 's', 'e',
                  'a', 'l',  'T', 'y', 'p',  'e', '\'', ':', '\'', '1', '\'', '}'},
      false));
  auto info = ReadSealInfoFile(*app1_, "Q");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->Sn, "Q");
  EXPECT_EQ(info->SealType, "1");
  EXPECT_FALSE(ReadSealInfoFile(*app1_, "missing"));
}

TEST_F(SealStoreTest, DeleteAndDeleteAll) {
  auto none = DeleteSeals(*app1_, {"A"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "设备中没有印章");
  EXPECT_TRUE(DeleteAllSeals(*app1_)) << "nothing to delete";

  ASSERT_TRUE(InstallSealsWithSealInfo(*app1_, {Seal({s1_}, "A"), Seal({s1_}, "B")},
                                       {{"", "3", "app"}, {"", "4", "app"}}));
  EXPECT_EQ(DeleteSeals(*app1_, {}).error().message, "没有可删除的印章");
  EXPECT_EQ(DeleteSeals(*app1_, {"Z"}).error().message, "没有找到要删除的印章");
  ASSERT_TRUE(DeleteSeals(*app1_, {"A", "Z"}));
  EXPECT_EQ(IndexText(), "ZSB=测试专用章=1\n");
  EXPECT_FALSE(Has(*app1_, "ZSA") || Has(*app1_, "SealInfoA"));
  ASSERT_TRUE(DeleteSeals(*app1_, {"B"}));
  EXPECT_FALSE(Has(*app1_, kSealIndexFile)) << "the last one takes the index with it";
  EXPECT_FALSE(Has(*app1_, "ZSB") || Has(*app1_, "SealInfoB"));
  EXPECT_EQ(ChangeSealsOrder(*app1_), false);

  // A seal file gone behind the store's back.
  ASSERT_TRUE(InstallSealsWithSealInfo(*app1_, {Seal({s1_}, "A"), Seal({s1_}, "B")},
                                       {{"", "3", "app"}, {"", "4", "app"}}));
  ASSERT_TRUE(middleware::DeleteFile(*app1_, "ZSA"));
  ASSERT_TRUE(DeleteSeals(*app1_, {"A"}));
  EXPECT_FALSE(Has(*app1_, "SealInfoA"));
  ASSERT_TRUE(InstallSeals(*app1_, {Seal({s1_}, "C")}));
  ASSERT_TRUE(middleware::DeleteFile(*app1_, "ZSB"));
  auto all = DeleteAllSeals(*app1_);
  ASSERT_FALSE(all) << "the key refuses to delete a missing file";
  EXPECT_EQ(all.error().kind, ErrorKind::Skf);
  EXPECT_FALSE(Has(*app1_, kSealIndexFile)) << "the index goes first";
  EXPECT_TRUE(Has(*app1_, "ZSC"));
}

TEST_F(SealStoreTest, InstallErrors) {
  EXPECT_EQ(InstallSeals(*app1_, {}).error().message, "没有可安装的印章");
  EXPECT_EQ(InstallSealsWithSealInfo(*app1_, {}, {}).error().message, "没有可安装的印章");
  // The first seal stays installed when the second cannot be read.
  auto st = InstallSeals(*app1_, {Seal({s1_}, "A"), "AAAA"});
  ASSERT_FALSE(st);
  EXPECT_EQ(IndexText(), "ZSA=测试专用章=1\n");
}

TEST_F(SealStoreTest, TwoThreadsInstallingAtOnceKeepBothSeals) {
  std::vector<std::string> left, right;
  for (int i = 0; i < 6; ++i) {
    left.push_back(Seal({s1_}, "L" + std::to_string(i)));
    right.push_back(Seal({s1_}, "R" + std::to_string(i)));
  }
  // Each thread opens the application on its own, as two connections do.
  auto run = [&](const std::vector<std::string>& seals) {
    for (const auto& s : seals) EXPECT_TRUE(InstallSeals(*app1_, {s}));
  };
  std::thread t1(run, left), t2(run, right);
  t1.join();
  t2.join();
  auto items = ReadSealIndex(*app1_);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 12u) << Index();
}

TEST_F(SealStoreTest, MakeAndWriteTxSeals) {
  TxSealData d;
  d.UserName = d.Holder = "张三";
  d.SealName = "合同章";
  d.SealPicWidth = 40;
  d.SealPicHeight = 40;
  d.InputTransPicB64 = common::Base64Encode(std::string("\x89PNG\r\n\x1a\n\x00\x00", 10));
  TxSealData typed = d;
  typed.SealType = "1";
  typed.AppId = "biz";

  auto mismatch = MakeAndWriteTxSeals(*s1_, {d, typed, d});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message, "印章附加信息必须和印章个数一致");
  EXPECT_FALSE(Has(*app1_, kSealIndexFile));

  TxSealData second = typed;
  second.SealType = "2";
  auto sns = MakeAndWriteTxSeals(*s1_, {second, typed});
  ASSERT_TRUE(sns) << sns.error().message;
  ASSERT_EQ(sns->size(), 2u);
  EXPECT_EQ(IndexText(), "ZS" + (*sns)[1] + "=合同章=0\nZS" + (*sns)[0] + "=合同章=0\n");
  auto info = ReadSealInfoFile(*app1_, (*sns)[0]);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->SealType, "2");
  EXPECT_EQ(info->AppId, "biz");
  // The seal binds the key certificate (GOrCN by default).
  auto der = middleware::ReadFile(*app1_, "ZS" + (*sns)[0]);
  ASSERT_TRUE(der);
  auto seal = asn1::ParseSeal(*der);
  ASSERT_TRUE(seal) << seal.error();
  EXPECT_EQ((*seal)->GetFormatType(), "TX");
}

TEST(SealIndex, Lines) {
  struct Case {
    std::string text;
    std::vector<sealIndexItem> items;
  };
  const Case cases[] = {
      {"ZS123=name", {{"123", "name", 0}}},
      {"ZS123=name=x\n", {{"123", "name", 0}}},
      {"ZS123=name= 2 \n", {{"123", "name", 2}}},
      {"ZS1=a=b=2\n", {{"1", "a", 0}}},  // a name holding "=" is cut there
      {"ZS1=a=1=x\n\nno-equals\nZ=short\n=x\nXY9= n =2\n", {{"1", "a", 1}, {"9", " n ", 2}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSealIndex(
                  asn1::ByteView(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size())),
              c.items);
  }
  // -1 goes back as 0; a character GBK lacks becomes "?".
  asn1::Bytes out = toSealIndex({{"1",
                                  "a\xF0\x9F\x98\x80"
                                  "b",
                                  -1},
                                 {"2", "章", 2}});
  EXPECT_EQ(std::string(out.begin(), out.end()), "ZS1=a?b=0\nZS2=\xD5\xC2=2\n");
}

TEST(SealIndex, AddSealItem) {
  std::vector<sealIndexItem> items = {{"a", "A", 0}, {"b", "B", 1}, {"c", "C", 2}};
  SealInfo first{"", "1", ""}, other{"", "2", "x"};
  EXPECT_EQ(
      addSealItem(items, "d", "D", 1, &first),
      (std::vector<sealIndexItem>{{"d", "D", 1}, {"a", "A", 0}, {"b", "B", 1}, {"c", "C", 2}}));
  EXPECT_EQ(addSealItem(items, "c", "C2", 1, &first),
            (std::vector<sealIndexItem>{{"c", "C2", 1}, {"a", "A", 0}, {"b", "B", 1}}));
  EXPECT_EQ(addSealItem(items, "b", "B2", 2, &other),
            (std::vector<sealIndexItem>{{"a", "A", 0}, {"b", "B2", 2}, {"c", "C", 2}}));
  EXPECT_EQ(addSealItem(items, "d", "D", 0, nullptr).back(), (sealIndexItem{"d", "D", 0}));
}

}  // namespace
}  // namespace mw::seal::context::stand_alone

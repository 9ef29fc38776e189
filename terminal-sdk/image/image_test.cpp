#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "terminal-sdk/files/sdk_log.h"
#include "terminal-sdk/image/bmp.h"
#include "terminal-sdk/image/capture.h"
#include "terminal-sdk/image/file_base64.h"
#include "terminal-sdk/image/picture.h"
#include "testing/support/test_env.h"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}
std::string Le16(uint16_t v) { return Le32(v).substr(0, 2); }

// A BMP's two headers, written out from the layout.
std::string Headers(uint32_t fileSize, uint32_t offset, int32_t w, int32_t h, uint16_t bits,
                    uint32_t imageSize, uint32_t res, uint32_t colours) {
  return "BM" + Le32(fileSize) + Le32(0) + Le32(offset) + Le32(40) +
         Le32(static_cast<uint32_t>(w)) + Le32(static_cast<uint32_t>(h)) + Le16(1) + Le16(bits) +
         Le32(0) + Le32(imageSize) + Le32(res) + Le32(res) + Le32(colours) + Le32(0);
}

std::string Bgr(int b, int g, int r) {
  return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
}

class ImageTest : public ::testing::Test {
 protected:
  ImageTest() { ::chmod(dir_.c_str(), 0700); }  // a private folder, as the work folder is
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string dir_ = mw::testing::support::MakeTestDir("sdkimage-");
};

// Six colours in 3 x 2 pixels; the pixels start 4 bytes after the headers, as the file's own
// offset says.
TEST_F(ImageTest, GreyBitmapOfTheSixColoursByteForByte) {
  const std::string rows = Bgr(255, 255, 255) + Bgr(0, 0, 0) + Bgr(0, 0, 255) + "\0\0\0"s +
                           Bgr(255, 0, 0) + Bgr(0, 255, 0) + Bgr(10, 20, 30) + "\0\0\0"s;
  WriteFile(Path("src.bmp"), Headers(58 + 24, 58, 3, 2, 24, 24, 2835, 0) + "JUNK" + rows);
  ASSERT_TRUE(ConvertBmp24ToGray8(Path("src.bmp"), Path("grey.bmp")));

  std::string want = Headers(1086, 1078, 3, 2, 8, 8, 2835, 256);
  for (int i = 0; i < 256; ++i) want += std::string{char(i), char(i), char(i), '\0'};
  want += std::string{char(255), char(0), char(76), '\0', char(29), char(149), char(21), '\0'};
  EXPECT_EQ(ReadFile(Path("grey.bmp")), want);

  // Bottom-up rows: the first stored row is the lower one.
  QImage q(QString::fromStdString(Path("grey.bmp")));
  ASSERT_FALSE(q.isNull());
  ASSERT_EQ(q.size(), QSize(3, 2));
  const int grey[2][3] = {{29, 149, 21}, {255, 0, 76}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(qRed(q.pixel(x, y)), grey[y][x]) << x << "," << y;
}

TEST_F(ImageTest, GreyConversionRefusesOtherFiles) {
  const std::string rows24 = std::string(12, '\x40');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"32 bits", Headers(62, 54, 1, 2, 32, 8, 0, 0) + std::string(8, '\x40')},
      {"headers only", Headers(54, 54, 1, 1, 24, 4, 0, 0)},
      {"rows past the end", Headers(66, 54, 3, 2, 24, 24, 0, 0) + rows24},
      {"offset past the end", Headers(66, 9000, 1, 1, 24, 4, 0, 0) + rows24},
      {"no BM", "XX" + Headers(66, 54, 1, 1, 24, 4, 0, 0).substr(2) + rows24},
  };
  for (const auto& c : cases) {
    WriteFile(Path("src.bmp"), c.bytes);
    EXPECT_FALSE(ConvertBmp24ToGray8(Path("src.bmp"), Path("grey.bmp"))) << c.name;
    EXPECT_FALSE(fs::exists(Path("grey.bmp"))) << c.name;
  }
  EXPECT_FALSE(ConvertBmp24ToGray8(Path("missing.bmp"), Path("grey.bmp")));
}

TEST_F(ImageTest, BgraToBgrTurnsOnlyBlackWhite) {
  const uint8_t src[] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 1, 0, 9, 8, 7, 6};
  uint8_t dst[12] = {};
  BgraToBgrOnWhite(src, dst, 2, 2);
  const uint8_t want[] = {255, 255, 255, 255, 255, 255, 0, 0, 1, 9, 8, 7};
  EXPECT_EQ(std::string(dst, dst + 12), std::string(want, want + 12));
}

TEST_F(ImageTest, BitmapsWrittenAndReadBackByQt) {
  // 5 x 2 at 24 bits: rows of 15 bytes and one byte of padding.
  std::string pixels;
  for (int i = 0; i < 10; ++i) pixels += Bgr(i * 20, 100, 250 - i * 20);
  WriteBmp(Path("five.bmp"), pixels, 5, 2, 24, 3);
  const std::string five = ReadFile(Path("five.bmp"));
  ASSERT_EQ(five.size(), 54u + 32u);
  EXPECT_EQ(five.substr(0, 54), Headers(86, 54, 5, 2, 24, 32, 0, 0));
  EXPECT_EQ(five.substr(54, 15), pixels.substr(0, 15));
  EXPECT_EQ(five[69], '\0');
  QImage q(QString::fromStdString(Path("five.bmp")));
  ASSERT_EQ(q.size(), QSize(5, 2));
  EXPECT_EQ(q.pixel(1, 1), qRgb(230, 100, 20));  // stored row 0 is the bottom one
  EXPECT_EQ(q.pixel(4, 0), qRgb(70, 100, 180));
  WriteBmp(Path("short.bmp"), pixels.substr(1), 5, 2, 24, 3);
  EXPECT_FALSE(fs::exists(Path("short.bmp")));

  // The 32-bit form of a picture: its pixels right after the 54 header bytes, bottom-up.
  Picture p{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255}};
  ASSERT_TRUE(SavePicture(p, Path("p.bmp"), "image/bmp"));
  auto block = ReadBmpPixels32(Path("p.bmp"));
  ASSERT_TRUE(block);
  const uint8_t want[] = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255};
  EXPECT_EQ(*block, std::string(want, want + 16));
  QImage q32(QString::fromStdString(Path("p.bmp")));
  ASSERT_EQ(q32.size(), QSize(2, 2));
  EXPECT_EQ(q32.pixel(0, 0) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(q32.pixel(0, 1) & 0xFFFFFF, qRgb(0, 0, 255) & 0xFFFFFF);

  // Shorter or other files are no pixel block.
  const std::string whole = ReadFile(Path("p.bmp"));
  WriteFile(Path("cut.bmp"), whole.substr(0, whole.size() - 1));
  EXPECT_FALSE(ReadBmpPixels32(Path("cut.bmp")));
  WriteFile(Path("tiny.bmp"), whole.substr(0, 20));
  EXPECT_FALSE(ReadBmpPixels32(Path("tiny.bmp")));
  EXPECT_FALSE(ReadBmpPixels32(Path("five.bmp")));  // 24 bits
  EXPECT_FALSE(ReadBmpPixels32(Path("missing.bmp")));
}

TEST_F(ImageTest, JpegReencodedAndReadBackByQt) {
  QImage src(16, 8, QImage::Format_RGB32);
  src.fill(QColor(200, 30, 30));
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) src.setPixel(x, y, qRgb(20, 40, 220));
  for (const char* form : {"PNG", "JPG", "BMP"}) {
    const std::string in = Path(std::string("src.") + form);
    ASSERT_TRUE(src.save(QString::fromStdString(in), form));
    ASSERT_TRUE(ReencodeJpeg(in, Path("out.jpg"), 20)) << form;
    QImage out(QString::fromStdString(Path("out.jpg")), "JPG");
    ASSERT_EQ(out.size(), QSize(16, 8)) << form;
    const QColor left(out.pixel(2, 4)), right(out.pixel(13, 4));
    EXPECT_NEAR(left.red(), 200, 40) << form;
    EXPECT_NEAR(right.blue(), 220, 40) << form;
    fs::remove(Path("out.jpg"));
  }
  EXPECT_FALSE(ReencodeJpeg(Path("missing.png"), Path("out.jpg"), 20));
  WriteFile(Path("junk.png"), "not a picture");
  EXPECT_FALSE(ReencodeJpeg(Path("junk.png"), Path("out.jpg"), 20));
  EXPECT_FALSE(fs::exists(Path("out.jpg")));

  EXPECT_EQ(FindEncoder("image/jpeg"), 1);
  EXPECT_EQ(FindEncoder("image/JPEG"), -1);
  EXPECT_EQ(FindEncoder("image/gif"), -1);
  auto picture = LoadPicture(Path("src.PNG"));
  ASSERT_TRUE(picture);
  EXPECT_FALSE(SavePicture(*picture, Path("out.gif"), "image/gif"));
  EXPECT_FALSE(fs::exists(Path("out.gif")));
}

TEST_F(ImageTest, FileToBase64AndItsLogLines) {
  SdkLog log(Path("DeviceServer.log"));
  const auto logged = [&](const std::string& utf8) {
    return ReadFile(Path("DeviceServer.log")).find(platform::Utf8ToGbkLossy(utf8)) !=
           std::string::npos;
  };
  WriteFile(Path("one"), "A");
  WriteFile(Path("two"), "AB");
  EXPECT_EQ(FileToBase64(log, Path("two")), "QUI=");
  EXPECT_TRUE(logged("文件转换Base64成功 -- " + Path("two")));
  EXPECT_EQ(FileToBase64(log, Path("one")), "");
  EXPECT_TRUE(logged("获取文件失败 --  " + Path("one")));
  EXPECT_EQ(FileToBase64(log, ""), "");
  EXPECT_TRUE(logged("转base64文件打开失败 --  \r\n"));
  fs::create_directory(Path("folder"));
  EXPECT_EQ(FileToBase64(log, Path("folder")), "");
  EXPECT_TRUE(logged("转base64文件打开失败 --  " + Path("folder")));
  fs::create_symlink(Path("two"), Path("link"));
  EXPECT_EQ(FileToBase64(log, Path("link")), "");
  EXPECT_TRUE(logged("转base64文件打开失败 --  " + Path("link")));
  // A file that reads shorter than it says it is: the kernel's own.
  const std::string sys = "/sys/devices/system/cpu/online";
  if (fs::exists(sys)) {
    EXPECT_EQ(FileToBase64(log, sys), "");
    EXPECT_TRUE(logged("文件转换Base64失败 -- " + sys));
  }
}

TEST_F(ImageTest, NoDisplayNoPicture) {
  mw::testing::support::ScopedEnv display("DISPLAY", "");
  CaptureSettings settings;
  CaptureScreenToJpeg(settings, Path("temp.jpg"));
  SetCaptureWindow(settings, 0x400001);
  CaptureScreenToJpeg(settings, Path("temp.jpg"));
  EXPECT_FALSE(fs::exists(Path("temp.jpg")));
}

}  // namespace
}  // namespace sdk

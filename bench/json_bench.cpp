// Throughput of the JSON codec and of the log masking, each beside a floor measured in the
// same run: nlohmann's own dump and parse for the codec, a memchr scan over the same bytes
// for the masking.
#include <benchmark/benchmark.h>

#include <cstring>

#include "mwservice/common/json.h"
#include "mwservice/common/log.h"
#include "mwservice/ws/config/ws_config.h"

namespace {

struct CertInfo {
  std::string sn;
  std::string subject;
  std::string issuer;
  int32_t usage = 0;
  bool sm2 = true;
  MW_JSON(CertInfo, MW_F(sn), MW_F(subject), MW_F(issuer), MW_F(usage), MW_F(sm2))
};
struct CertList {
  int32_t ret = 0;
  std::vector<CertInfo> certs;
  std::string data;
  MW_JSON(CertList, MW_F(ret), MW_F(certs), MW_F(data))
};

CertList MakeReply() {
  CertList r;
  for (int i = 0; i < 200; ++i) {
    r.certs.push_back({std::to_string(1000000 + i),
                       "CN=测试用户" + std::to_string(i) + ",OU=<dev>,O=Zavro",
                       "CN=Test CA,O=Zavro & Co", i % 3, i % 2 == 0});
  }
  r.data = std::string(64 * 1024, 'A');
  return r;
}

void BM_WriteRecord(benchmark::State& st) {
  CertList r = MakeReply();
  size_t bytes = 0;
  for (auto _ : st) {
    std::string out = mw::json::ToJson(r);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_FloorNlohmannDump(benchmark::State& st) {
  auto v = nlohmann::json::parse(mw::json::ToJson(MakeReply()));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string out = v.dump();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ReadRecord(benchmark::State& st) {
  std::string text = mw::json::ToJson(MakeReply());
  for (auto _ : st) {
    CertList r;
    auto ok = mw::json::Unmarshal(text, r);
    benchmark::DoNotOptimize(ok);
  }
  st.SetBytesProcessed(static_cast<int64_t>(text.size() * st.iterations()));
}

void BM_FloorNlohmannParse(benchmark::State& st) {
  std::string text = mw::json::ToJson(MakeReply());
  for (auto _ : st) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(text.size() * st.iterations()));
}

std::string LargeFrame() {
  std::string unit =
      R"({"sn":"12345","password":"12345678","data":"\"quoted\" and plain text here"},)";
  std::string frame = "1|SignBatch|[";
  while (frame.size() < (16u << 20)) frame += unit;
  frame += "{}]";
  return frame;
}

void BM_MaskLargeFrame(benchmark::State& st) {
  std::string frame = LargeFrame();
  for (auto _ : st) {
    std::string out = mw::log::Mask(frame);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(frame.size() * st.iterations()));
}

void BM_FloorQuoteScan(benchmark::State& st) {
  std::string frame = LargeFrame();
  for (auto _ : st) {
    // Find every quote and copy the frame once: the least any masking must do.
    size_t n = 0;
    const char* p = frame.data();
    const char* end = p + frame.size();
    while ((p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p))))) {
      ++n;
      ++p;
    }
    std::string copy = frame;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(copy);
  }
  st.SetBytesProcessed(static_cast<int64_t>(frame.size() * st.iterations()));
}

BENCHMARK(BM_WriteRecord);
BENCHMARK(BM_FloorNlohmannDump);
BENCHMARK(BM_ReadRecord);
BENCHMARK(BM_FloorNlohmannParse);
BENCHMARK(BM_MaskLargeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorQuoteScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

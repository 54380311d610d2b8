// Strict typed decoding of a package-like document of about 28 MB.

#include <benchmark/benchmark.h>

#include "lorvanel/core/json.hpp"
#include "support/bench_support.hpp"
#include "support/json_records.hpp"

namespace json = lorvanel::core::json;
using lorvanel::testing::records::File;

namespace {

// Builds one JSON document of about 28 MB: a theme header, one codex target and five images that
// each carry the same 5,600,000-character base64 string, so the images make up 28,000,000 bytes of
// it.
std::string make_document() {
    const std::string base64 = lorvanel::bench::base64_noise(5'600'000, 12345);
    std::string doc =
        R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"bench","displayName":)"
        R"("Bench","version":12,"copy":{"brandName":"Bench","tagline":"t"}},)"
        R"("targets":{"codex":{"css":":root{--x:1}","required":[)"
        R"({"name":"shell","any":["main"]}]}},"assets":{"images":{)";
    for (int i = 0; i < 5; ++i) {
        // A comma before every entry but the first keeps the images object valid JSON.
        if (i) doc += ',';
        doc += R"("img)" + std::to_string(i) + R"(":{"filename":"a.png","mimeType":"image/png",)";
        doc += R"("base64":")" + base64 + R"("})";
    }
    // Closes the images, assets and top-level objects, in that order.
    doc += "}}}";
    return doc;
}

void BM_DecodePackageDocument(benchmark::State& state) {
    const std::string doc = make_document();
    for (auto _ : state) {
        // Each iteration decodes the whole document again into a File.
        auto package = json::decode<File>(doc);
        if (!package) state.SkipWithError(package.error().c_str());
        benchmark::DoNotOptimize(package);
    }
    // Throughput counts the full document size once per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodePackageDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

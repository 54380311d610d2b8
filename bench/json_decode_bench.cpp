// Strict typed decoding of a package-like document of about 28 MB.

#include <benchmark/benchmark.h>

#include "lorvanel/core/json.hpp"

namespace json = lorvanel::core::json;

namespace {

struct Image {
    std::string filename;
    std::optional<std::string> mimeType;
    std::string base64;
};
struct Meta {
    std::string id;
    std::string displayName;
    std::uint32_t version = 0;
    std::optional<boost::json::value> copy;
};
struct Target {
    std::string css;
    std::optional<boost::json::value> verification;
};
struct Assets {
    std::optional<std::map<std::string, Image>> images;
};
struct Package {
    std::string format;
    std::uint64_t schemaVersion = 0;
    Meta theme;
    std::map<std::string, Target> targets;
    std::optional<Assets> assets;
};

}  // namespace

template <>
struct json::Describe<Image> {
    static constexpr std::string_view name = "ImageAssetIn";
    static constexpr auto members = std::tuple{json::field("filename", &Image::filename),
                                               json::field("mimeType", &Image::mimeType),
                                               json::field("base64", &Image::base64)};
};
template <>
struct json::Describe<Meta> {
    static constexpr std::string_view name = "ThemeMetaIn";
    static constexpr auto members =
        std::tuple{json::field("id", &Meta::id), json::field("displayName", &Meta::displayName),
                   json::field("version", &Meta::version), json::field("copy", &Meta::copy)};
};
template <>
struct json::Describe<Target> {
    static constexpr std::string_view name = "ThemeTargetIn";
    static constexpr auto members = std::tuple{json::field("css", &Target::css),
                                               json::field("verification", &Target::verification)};
};
template <>
struct json::Describe<Assets> {
    static constexpr std::string_view name = "PackageAssetsIn";
    static constexpr auto members = std::tuple{json::field("images", &Assets::images)};
};
template <>
struct json::Describe<Package> {
    static constexpr std::string_view name = "ThemePackageFile";
    static constexpr auto members =
        std::tuple{json::field("format", &Package::format),
                   json::field("schemaVersion", &Package::schemaVersion),
                   json::field("theme", &Package::theme), json::field("targets", &Package::targets),
                   json::field("assets", &Package::assets)};
};

namespace {

std::string make_document() {
    std::string base64;
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    base64.reserve(5'600'000);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < 5'600'000; ++i) {
        state = state * 1664525u + 1013904223u;
        base64 += alphabet[state >> 26];
    }
    std::string doc =
        R"({"format":"lorvanel","schemaVersion":1,"theme":{"id":"bench","displayName":)"
        R"("Bench","version":12,"copy":{"brandName":"Bench","tagline":"t"}},)"
        R"("targets":{"codex":{"css":":root{--x:1}","verification":{"required":[)"
        R"({"name":"shell","any":["main"]}]}}},"assets":{"images":{)";
    for (int i = 0; i < 5; ++i) {
        if (i) doc += ',';
        doc += R"("img)" + std::to_string(i) + R"(":{"filename":"a.png","mimeType":"image/png",)";
        doc += R"("base64":")" + base64 + R"("})";
    }
    doc += "}}}";
    return doc;
}

void BM_DecodePackageDocument(benchmark::State& state) {
    const std::string doc = make_document();
    for (auto _ : state) {
        auto package = json::decode<Package>(doc);
        if (!package) state.SkipWithError(package.error().c_str());
        benchmark::DoNotOptimize(package);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodePackageDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

//! The peer of bench/package_bench.cpp: reads one package file and decodes it into typed
//! records with serde_json, once, in a fresh process, and prints the nanoseconds it took.
use std::collections::BTreeMap;
use std::time::Instant;

use serde::Deserialize;

#[allow(dead_code)]
#[derive(Deserialize)]
#[serde(rename_all = "camelCase")]
struct BaseTheme {
    mode: Option<String>,
    code_theme: Option<String>,
    accent: Option<String>,
    contrast: Option<f64>,
    ink: Option<String>,
    surface: Option<String>,
    opaque_windows: Option<bool>,
}

#[allow(dead_code)]
#[derive(Deserialize)]
#[serde(rename_all = "camelCase")]
struct Options {
    base_theme: Option<BaseTheme>,
    renderer_profile: Option<String>,
}

#[allow(dead_code)]
#[derive(Deserialize)]
struct Target {
    css: String,
    options: Option<Options>,
    verification: Option<serde_json::Value>,
}

#[allow(dead_code)]
#[derive(Deserialize)]
#[serde(rename_all = "camelCase")]
struct Image {
    filename: String,
    mime_type: Option<String>,
    base64: String,
}

#[allow(dead_code)]
#[derive(Deserialize)]
struct Assets {
    images: Option<BTreeMap<String, Image>>,
    art: Option<Image>,
}

#[allow(dead_code)]
#[derive(Deserialize)]
#[serde(rename_all = "camelCase")]
struct Meta {
    id: String,
    display_name: String,
    version: serde_json::Value,
    copy: Option<serde_json::Value>,
}

#[allow(dead_code)]
#[derive(Deserialize)]
#[serde(rename_all = "camelCase")]
struct Package {
    format: String,
    schema_version: u64,
    theme: Meta,
    targets: BTreeMap<String, Target>,
    assets: Option<Assets>,
}

fn main() {
    let path = std::env::args().nth(1).expect("usage: serde_decode <package>");
    let start = Instant::now();
    let bytes = std::fs::read(&path).expect("read");
    let text = std::str::from_utf8(&bytes).expect("utf-8");
    let package: Package = serde_json::from_str(text.trim()).expect("decode");
    let elapsed = start.elapsed();
    let images = package.assets.as_ref().and_then(|a| a.images.as_ref()).map_or(0, |m| m.len());
    println!("{} {}", elapsed.as_nanos(), images);
}

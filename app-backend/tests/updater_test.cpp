// The updater against a loopback HTTPS server, with manifests and archives signed by the real
// minisign tool and installs into temporary install locations.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "lorvanel/app/updater.hpp"
#include "lorvanel/core/files.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/process.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/env.hpp"
#include "support/patience.hpp"
#include "support/test_server.hpp"

namespace app = lorvanel::app;
namespace core = lorvanel::core;
namespace fs = std::filesystem;
namespace t = lorvanel::testing;
using namespace std::chrono_literals;
using core::block_on;
using testing::HasSubstr;

namespace {

// ---- minisign and base64 ----

std::string to_base64(std::string_view bytes) {
    // sodium_base64_encoded_len counts the terminating NUL, so the buffer is one byte longer than
    // the text. The resize below drops that byte.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string from_base64(std::string_view text) {
    // Decoded base64 is never longer than its text, so text.size() bytes is always enough room.
    // Passing no ignore characters means any whitespace makes the decode fail and throw.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not base64");
    bytes.resize(length);
    return bytes;
}

void run(const std::string& program, const std::vector<std::string>& args) {
    // Throws if the tool cannot be started (with the spawn error) or exits non-zero (with its
    // stderr).
    auto result = core::run_tool(program, args);
    if (!result || result->exit_code != 0)
        throw std::runtime_error(program +
                                 " failed: " + (result ? result->stderr_bytes : result.error()));
}

struct KeyPair {
    fs::path public_file;
    fs::path secret_file;
    /// The public-key file as the configuration holds it.
    std::string pubkey;
};

KeyPair make_keys(const fs::path& dir) {
    fs::create_directories(dir);
    KeyPair keys{dir / "key.pub", dir / "key.sec", {}};
    // -W generates the key without a password, so signing later needs no input, and -f overwrites
    // an existing key pair.
    run("minisign",
        {"-G", "-W", "-f", "-p", keys.public_file.string(), "-s", keys.secret_file.string()});
    keys.pubkey = to_base64(t::read_file(keys.public_file));
    return keys;
}

// Legacy adds minisign's -l flag, which signs the bytes themselves rather than their hash. The
// updater must accept both forms.
enum class SignatureKind { Prehashed, Legacy };

// What a release of 0.1.4 for this platform signs with the archive.
constexpr std::string_view kReleaseComment = "lorvanel 0.1.4 linux-x86_64";

// The `.minisig` text for `bytes`.
std::string sign(const KeyPair& keys, std::string_view bytes, const fs::path& dir,
                 SignatureKind kind = SignatureKind::Prehashed,
                 std::string_view trusted_comment = kReleaseComment) {
    // Each call writes to the same two files in dir, so every signature overwrites the previous
    // one. Only the returned text is kept.
    const auto file = dir / "to-sign";
    const auto signature = dir / "to-sign.minisig";
    t::write_file(file, bytes);
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     keys.secret_file.string(),
                                     "-m",
                                     file.string(),
                                     "-x",
                                     signature.string(),
                                     "-t",
                                     std::string(trusted_comment)};
    // -t sets the trusted comment. The updater reads the release's product, version and platform
    // from it.
    if (kind == SignatureKind::Legacy) args.push_back("-l");
    run("minisign", args);
    return t::read_file(signature);
}

// Splits on "\n" without producing an empty last line for a trailing newline. "a\nb\n" gives {"a",
// "b"}, text without any newline gives one line, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto newline = text.find('\n', at);
        lines.push_back(text.substr(at, newline - at));
        if (newline == std::string::npos) break;
        at = newline + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets its newline back, so joined(lines_of(s)) reproduces s whenever s ends with
    // one.
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The signature with the key id taken from `donor` (another signature).
std::string with_key_id_of(const std::string& minisig, const std::string& donor) {
    auto lines = lines_of(minisig);
    // The second line of a .minisig is the base64 signature: two algorithm bytes, then the
    // eight-byte key id at offsets 2 to 9, then the Ed25519 signature. Only the key id is swapped,
    // so the signature bytes no longer belong to the key the id names.
    auto signature = from_base64(lines[1]);
    const auto donor_signature = from_base64(lines_of(donor)[1]);
    signature.replace(2, 8, donor_signature.substr(2, 8));
    lines[1] = to_base64(signature);
    return joined(lines);
}

std::string with_trusted_comment(const std::string& minisig, const std::string& comment) {
    auto lines = lines_of(minisig);
    // The third line is the trusted comment. Changing it without re-signing makes the global
    // signature stop matching it.
    lines[2] = "trusted comment: " + comment;
    return joined(lines);
}

// ---- archives ----

struct Entry {
    enum class Kind { File, Folder, Symlink, Hardlink, Device, Zeros };
    std::string path;
    std::string content;
    Kind kind = Kind::File;
    /// The length of a `Zeros` file, which is written without being held in memory.
    std::uint64_t zeros = 0;
};

Entry file(std::string path, std::string content) {
    return {std::move(path), std::move(content), Entry::Kind::File};
}

Entry zeros(std::string path, std::uint64_t length) {
    return {std::move(path), "", Entry::Kind::Zeros, length};
}

// libarchive's write callback: appends each block to the std::string passed as client data and
// reports the whole block written.
la_ssize_t append_to_string(archive*, void* out, const void* bytes, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

struct WriterDeleter {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryDeleter {
    void operator()(archive_entry* handle) const { archive_entry_free(handle); }
};

std::string make_archive(const std::vector<Entry>& entries) {
    std::string bytes;
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
    // A gzip-compressed tar in restricted pax format, built in memory through append_to_string.
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open(writer.get(), &bytes, nullptr, append_to_string, nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> owned(archive_entry_new());
        archive_entry* entry = owned.get();
        archive_entry_set_pathname(entry, item.path.c_str());
        switch (item.kind) {
            case Entry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Files under bin/ get 0755 so the installed executable keeps its execute bit,
                // which the install test checks.
                archive_entry_set_perm(entry, item.path.starts_with("bin/") ? 0755 : 0644);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case Entry::Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case Entry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            // A hard-link entry is a regular-file header with a link target and no data. The
            // updater must refuse it, as it does symbolic links and devices.
            case Entry::Kind::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, item.content.c_str());
                break;
            case Entry::Kind::Device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_perm(entry, 0666);
                // A character device with major 1 and minor 3, only so the archive holds an entry
                // that is neither a file nor a folder.
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case Entry::Kind::Zeros:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.zeros));
                break;
        }
        // Only header writes are checked. A failure throws with libarchive's message, so a bad
        // entry cannot go unnoticed.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (item.kind == Entry::Kind::File)
            archive_write_data(writer.get(), item.content.data(), item.content.size());
        if (item.kind == Entry::Kind::Zeros) {
            // Zeros are written in 1 MiB blocks, so even a gigabyte of them needs only this one
            // buffer.
            const std::string block(std::size_t{1} << 20, '\0');
            for (std::uint64_t left = item.zeros; left > 0;) {
                const auto length = std::min<std::uint64_t>(left, block.size());
                archive_write_data(writer.get(), block.data(), length);
                left -= length;
            }
        }
    }
    // Closing flushes the tar end-of-archive blocks and the gzip trailer, so bytes is complete
    // only after this call.
    archive_write_close(writer.get());
    return bytes;
}

// The smallest release the updater accepts: the top-level release marker naming 0.1.4, a bin
// folder holding the executable, and one theme.
const std::vector<Entry> kNewRelease = {
    file(".lorvanel-release", "0.1.4\n"),
    {"bin", "", Entry::Kind::Folder},
    file("bin/lorvanel", "new executable"),
    // "." components are allowed, as tar writes them for "tar -C tree ."
    file("./share/lorvanel/themes/nocturne.lorvanel", "{\"new\": true}"),
};

// ---- install trees ----

using Tree = std::map<std::string, std::string>;

// Every file below `root` with its bytes, and every folder with "<folder>".
Tree snapshot(const fs::path& root) {
    // Keys are paths relative to root, so snapshots of the same tree compare equal wherever it
    // lives. Folders map to "<folder>", which makes empty folders and deleted files both show up
    // in comparisons.
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(item.path(), root).string();
        tree[relative] = item.is_directory() ? "<folder>" : t::read_file(item.path());
    }
    return tree;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
    // Sorted, because directory order is unspecified and the tests compare against fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a folder unwritable, also for root (which passes over permission bits) through the
// immutable attribute.
class ReadOnlyDir {
  public:
    // All write bits are removed. For root, which ignores permission bits, the folder is
    // additionally made immutable.
    explicit ReadOnlyDir(fs::path dir) : dir_(std::move(dir)) {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        if (geteuid() == 0) immutable_ = set_immutable(true);
    }
    ~ReadOnlyDir() {
        // The immutable flag is cleared first, because an immutable folder's permissions cannot be
        // changed. Restoring the owner's bits then lets the temporary folder be deleted.
        if (immutable_) set_immutable(false);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

    // Without root, the permission bits are enough. As root, the folder is only unwritable if
    // setting the immutable flag worked, which depends on the filesystem.
    bool effective() const { return geteuid() != 0 || immutable_; }

  private:
    // Reads the inode flags, toggles only the immutable bit, and writes them back. Returns false
    // if the open or either ioctl fails, leaving the flags unchanged.
    bool set_immutable(bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path dir_;
    bool immutable_ = false;
};

std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature, std::string platform = "linux-x86_64") {
    boost::json::object release{{"url", url}};
    // With an empty signature the member is left out entirely. Otherwise it holds the base64 of
    // the .minisig text, as a release manifest carries it.
    if (!signature.empty()) release["signature"] = to_base64(signature);
    boost::json::object platforms;
    // The manifest lists one platform only. The default is the platform this build looks for, and
    // other names make the manifest offer nothing usable here.
    platforms[platform] = release;
    return boost::json::serialize(boost::json::object{{"version", version},
                                                      {"notes", "Faster previews."},
                                                      {"pub_date", "2026-12-01T10:00:00Z"},
                                                      {"platforms", platforms}});
}

// Only the status line, headers and blank line. Tests append a body, stream one in steps, or
// stall, depending on what they need.
std::string head_only(std::string status_line, std::vector<std::string> headers) {
    std::string text = "HTTP/1.1 " + status_line + "\r\n";
    for (auto& header : headers) text += header + "\r\n";
    return text + "\r\n";
}

// What the callbacks of one download saw.
struct Progress {
    std::uint64_t bytes = 0;
    // One entry per chunk callback. nullopt means the response announced no length.
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
};

// ---- fixture ----

class Updater : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Runs once for the whole suite. Generating keys runs minisign, so the TLS files and both
        // key pairs (trusted for the config, other for wrong-key cases) are shared by all tests.
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        suite_dir_ = std::make_unique<t::TempDir>();
        tls_ = t::make_test_certificates(suite_dir_->path());
        trusted_ = make_keys(suite_dir_->path() / "trusted");
        other_ = make_keys(suite_dir_->path() / "other");
    }
    // Removing the suite folder deletes the certificates and keys at once.
    static void TearDownTestSuite() { suite_dir_.reset(); }

    void SetUp() override {
        server_ = std::make_unique<t::TestServer>(
            [this](const t::Request& request) -> t::Reply {
                // The handler runs on the server's thread while tests change routes, so lookups
                // take the same mutex as serve().
                std::lock_guard lock(mutex_);
                const auto route = routes_.find(request.target);
                // Requests are matched on the exact target. Any path not served answers 404, which
                // several tests rely on for the second endpoint.
                if (route == routes_.end()) return t::respond(404, "missing", {}, "Not Found");
                return route->second;
            },
            tls_);
        // The install root sits in its own parent folder. Staging folders are made beside the
        // root, so checking the parent's entries shows whether any were left behind.
        apps_ = work_.path() / "apps";
        root_ = apps_ / "lorvanel";
        make_old_tree();
    }

    // The installed 0.1.3 tree, in place of whatever `root_` holds.
    void make_old_tree() const {
        // Removes whatever an earlier case installed, so every case starts from the same 0.1.3
        // tree.
        fs::remove_all(root_);
        t::write_file(root_ / ".lorvanel-release", "0.1.3\n");
        t::write_file(root_ / "bin" / "lorvanel", "old executable");
        t::write_file(root_ / "share" / "lorvanel" / "themes" / "harbour.lorvanel", "{}");
    }

    void serve(const std::string& path, t::RawReply reply) {
        std::lock_guard lock(mutex_);
        // Replaces any earlier reply for the path, so loops can serve a new body per case.
        routes_[path] = std::move(reply);
    }
    void serve_ok(const std::string& path, std::string body) {
        serve(path, t::respond(200, std::move(body), {}, "OK"));
    }

    app::UpdaterConfig config() const {
        app::UpdaterConfig config;
        // Two endpoints, asked in this order. The extra CA file lets the client trust the test
        // server's certificate.
        config.endpoints = {server_->url("/first/latest.json"),
                            server_->url("/second/latest.json")};
        config.pubkey = trusted_.pubkey;
        config.current_version = "0.1.3";
        config.install_root = root_;
        config.extra_ca_file = tls_.ca_certificate;
        return config;
    }

    app::Updater updater(const app::UpdaterConfig& config) const {
        auto built = app::Updater::build(config);
        // Throws instead of returning an error, so a bad config fails the test at once.
        if (!built) throw std::runtime_error("build: " + built.error());
        return *built;
    }
    app::Updater updater() const { return updater(config()); }

    // An offer for the archive at `path`, as a manifest for 0.1.4 would make it.
    app::UpdateOffer offer(const std::string& path, const std::string& signature) const {
        // In order: running version, offered version, platform, archive URL, no notes, and the
        // signature as the manifest would give it. An empty signature becomes an empty string so
        // the no-signature case can be expressed.
        return {"0.1.3",        "0.1.4",
                "linux-x86_64", server_->url(path),
                std::nullopt,   signature.empty() ? "" : to_base64(signature)};
    }

    lorvanel::Result<std::string> install(const app::Updater& updater, app::UpdateOffer offer,
                                          Progress& progress) const {
        // block_on waits for the asynchronous install. The chunk callback adds up bytes and keeps
        // every announced total, and the finish callback counts its calls.
        return block_on(updater.download_and_install(
            std::move(offer),
            [&progress](std::uint64_t chunk, std::optional<std::uint64_t> total) {
                progress.bytes += chunk;
                progress.totals.push_back(total);
            },
            [&progress] { ++progress.finished; }));
    }
    lorvanel::Result<std::string> install(const app::UpdateOffer& offer) const {
        Progress ignored;
        return install(updater(), offer, ignored);
    }
    // The start-up task's path: check the endpoints, then install what they offer.
    lorvanel::Result<std::string> check_and_install(Progress& progress) const {
        const auto updater = this->updater();
        auto offer = block_on(updater.check());
        // check() fails in two ways: an error, or success with no offer. Both become distinct
        // failures here.
        if (!offer) return lorvanel::fail("check: " + offer.error());
        if (!*offer) return lorvanel::fail("check: no update offered");
        return install(updater, **offer, progress);
    }

    std::string sign_here(const KeyPair& keys, std::string_view bytes,
                          SignatureKind kind = SignatureKind::Prehashed,
                          std::string_view trusted_comment = kReleaseComment) const {
        // Signs inside the test's own work folder, which is removed with the test.
        return sign(keys, bytes, work_.path(), kind, trusted_comment);
    }

    // Shared by every test in the suite, created in SetUpTestSuite.
    static inline std::unique_ptr<t::TempDir> suite_dir_;
    static inline t::TlsFiles tls_;
    static inline KeyPair trusted_;
    static inline KeyPair other_;

    t::TempDir work_;
    fs::path apps_;
    fs::path root_;
    // Guards routes_, which the test thread writes and the server thread reads.
    std::mutex mutex_;
    std::map<std::string, t::RawReply> routes_;
    // Declared last so it is destroyed first, stopping the server before routes_ and mutex_ that
    // its handler uses go away.
    std::unique_ptr<t::TestServer> server_;
};

// ---- build ----

TEST_F(Updater, BuildChecksTheKeyTheEndpointsAndTheVersion) {
    const std::string key_file = t::read_file(trusted_.public_file);
    // The public-key file's second line is the base64 key: two algorithm bytes, the key id, then
    // the Ed25519 key.
    const auto key_line = lines_of(key_file)[1];
    auto key_bytes = from_base64(key_line);
    std::string other_algorithm = key_bytes;
    // Changing the second algorithm byte makes the key no longer name Ed25519 while keeping its
    // length.
    other_algorithm[1] = 'D';

    struct BuildCase {
        std::string name;
        std::function<void(app::UpdaterConfig&)> change;
        std::string error;  // empty: builds
    };
    // Each case changes one field of a good config, and the error is matched as a substring. An
    // empty expected error means the build must succeed.
    const std::vector<BuildCase> cases = {
        {"the configured key", [](auto&) {}, ""},
        {"a key of 152 characters", [](auto& c) { EXPECT_EQ(c.pubkey.size(), 152u); }, ""},
        {"the key file itself, not base64", [&](auto& c) { c.pubkey = key_file; },
         "the update public key is not a minisign public key: it is not base64 text"},
        {"only the key line", [&](auto& c) { c.pubkey = to_base64(key_line + "\n"); },
         "it does not hold an untrusted-comment line and a key line"},
        {"a short key line",
         [&](auto& c) {
             c.pubkey = to_base64("untrusted comment: k\n" + key_line.substr(0, 40) + "\n");
         },
         "its key line is not a base64 Ed25519 key"},
        {"another algorithm",
         [&](auto& c) {
             c.pubkey = to_base64("untrusted comment: k\n" + to_base64(other_algorithm) + "\n");
         },
         "its key is not an Ed25519 key"},
        {"a plain HTTP endpoint",
         [](auto& c) { c.endpoints.back() = "http://127.0.0.1:1/latest.json"; },
         "the update endpoint http://127.0.0.1:1/latest.json is not HTTPS"},
        {"no endpoints", [](auto& c) { c.endpoints.clear(); }, "no update endpoints"},
        {"a running version that is no semantic version",
         [](auto& c) { c.current_version = "0.1"; },
         "the running version: \"0.1\" is not a semantic version"},
        {"a missing CA file", [&](auto& c) { c.extra_ca_file = work_.path() / "none.pem"; },
         "http client: read CA file"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto config = this->config();
        test.change(config);
        // build() validates the config up front, before any request is made.
        auto built = app::Updater::build(config);
        if (test.error.empty()) {
            EXPECT_TRUE(built.has_value()) << built.error();
        } else {
            ASSERT_FALSE(built.has_value());
            EXPECT_THAT(built.error(), HasSubstr(test.error));
        }
    }
}

// install_location_of returns the folder above "bin" when the executable sits in one, and the
// executable's own folder otherwise. "sbin" is not treated as "bin".
TEST(InstallLocation, IsThePrefixOfABinFolderOrTheExecutablesFolder) {
    EXPECT_EQ(app::install_location_of("/opt/lorvanel/bin/lorvanel"), "/opt/lorvanel");
    EXPECT_EQ(app::install_location_of("/opt/lorvanel/lorvanel"), "/opt/lorvanel");
    EXPECT_EQ(app::install_location_of("/home/u/Apps/Lorvanel/bin/lorvanel"),
              "/home/u/Apps/Lorvanel");
    EXPECT_EQ(app::install_location_of("/opt/lorvanel/sbin/lorvanel"), "/opt/lorvanel/sbin");
}

// ---- check ----

TEST_F(Updater, OffersOnlyNewerVersions) {
    struct VersionCase {
        std::string current;
        std::string offered;
        bool newer;
    };
    // Precedence rules: numbers compare numerically (0.1.10 after 0.1.4, rc.10 after rc.2). A
    // pre-release comes before its release, and build metadata is ignored. More identifiers rank
    // higher when the rest is equal, text identifiers compare as text, and numeric identifiers
    // rank below text ones.
    const std::vector<VersionCase> cases = {
        {"0.1.3", "0.1.4", true},
        {"0.1.3", "0.1.3", false},
        {"0.1.3", "0.1.2", false},
        {"0.1.3", "0.1.10", true},
        {"0.1.3", "1.0.0", true},
        {"0.1.3", "0.1.4-beta.1", true},
        {"0.1.3", "0.1.3-rc.1", false},
        {"0.1.3", "0.1.3+build.7", false},
        {"0.1.3-rc.1", "0.1.3", true},
        {"0.1.4-rc.2", "0.1.4-rc.10", true},
        {"0.1.4-rc.1", "0.1.4-rc.1.1", true},
        {"0.1.4-beta", "0.1.4-alpha", false},
        {"0.1.4-alpha", "0.1.4-1", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.current + " -> " + test.offered);
        // Only the version matters to check(). The URL and signature are placeholders that nothing
        // here downloads.
        serve_ok("/first/latest.json",
                 manifest(test.offered, "https://example.invalid/a.tar.gz", "sig"));
        auto config = this->config();
        config.current_version = test.current;
        auto offer = block_on(updater(config).check());
        ASSERT_TRUE(offer.has_value()) << offer.error();
        // The Result holds an optional offer, which is present only for a newer version.
        EXPECT_EQ(offer->has_value(), test.newer);
    }
}

TEST_F(Updater, FoundUpdateCarriesTheManifestsRelease) {
    serve_ok("/first/latest.json",
             manifest("0.1.4", "https://example.invalid/lorvanel-0.1.4.tar.gz", "signature text"));
    auto offer = block_on(updater().check());
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->current_version, "0.1.3");
    EXPECT_EQ((*offer)->version, "0.1.4");
    EXPECT_EQ((*offer)->target, "linux-x86_64");
    EXPECT_EQ((*offer)->download_url, "https://example.invalid/lorvanel-0.1.4.tar.gz");
    EXPECT_EQ((*offer)->notes, "Faster previews.");
    // The signature is kept in the offer as the manifest's base64, so decoding it gives back the
    // signed text.
    EXPECT_EQ(from_base64((*offer)->signature), "signature text");
    // The first endpoint answered, so the second one was never asked.
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(Updater, TriesTheNextEndpointWhenOneFails) {
    const std::string good = manifest("0.1.4", "https://example.invalid/a.tar.gz", "sig");
    struct FallbackCase {
        std::string name;
        t::RawReply first;
    };
    // Any failure at the first endpoint sends check() on to the second. That includes an error
    // status with a good body, JSON with a duplicate member, a version that is not semantic, a
    // manifest with no build for this platform, one over kMaxManifestBytes, and a reset
    // connection.
    const std::vector<FallbackCase> cases = {
        {"404", t::respond(404, "no such file", {}, "Not Found")},
        {"500", t::respond(500, good, {}, "Internal Server Error")},
        {"not JSON", t::respond(200, "<html>", {}, "OK")},
        {"a missing version", t::respond(200, R"({"platforms": {}})", {}, "OK")},
        {"a duplicate member",
         t::respond(200, R"({"version": "0.1.4", "version": "0.1.5", "platforms": {}})", {}, "OK")},
        {"a version that is no semantic version",
         t::respond(200, manifest("v0.1.4", "https://example.invalid/a.tar.gz", "sig"), {}, "OK")},
        {"no build for this platform",
         t::respond(200,
                    manifest("0.1.4", "https://example.invalid/a.tar.gz", "sig", "windows-x86_64"),
                    {}, "OK")},
        {"a body over 1 MiB",
         t::respond(200, good + std::string(app::kMaxManifestBytes, ' '), {}, "OK")},
        {"a connection reset", t::RawReply{{t::reset()}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Both routes are set again for every case, so the second endpoint always has the good
        // manifest.
        serve("/first/latest.json", test.first);
        serve_ok("/second/latest.json", good);
        auto offer = block_on(updater().check());
        ASSERT_TRUE(offer.has_value()) << offer.error();
        ASSERT_TRUE(offer->has_value());
        EXPECT_EQ((*offer)->version, "0.1.4");
    }
}

TEST_F(Updater, CheckFailsWithEveryEndpointsReasonWhenNoneAnswers) {
    serve_ok("/first/latest.json", "{\"version\": 5}");
    // /second/latest.json is not served: 404.
    auto offer = block_on(updater().check());
    ASSERT_FALSE(offer.has_value());
    // With no endpoint answering, the error lists each endpoint's reason in order, separated by ";
    // ".
    EXPECT_THAT(offer.error(), HasSubstr("no release manifest could be read: " +
                                         server_->url("/first/latest.json") +
                                         ": invalid release manifest: invalid type: integer `5`"));
    EXPECT_THAT(offer.error(),
                HasSubstr("; " + server_->url("/second/latest.json") + ": 404 Not Found"));
}

TEST_F(Updater, StalledServerEndsAtTheTimeLimit) {
    // The first endpoint sends headers promising 100 bytes and then nothing. The second never
    // answers at all.
    const t::RawReply stall{
        {t::write(head_only("200 OK", {"Content-Length: 100"})), t::pause(10min)}};
    serve("/first/latest.json", stall);
    serve("/second/latest.json", t::RawReply{{t::pause(10min)}});
    auto config = this->config();
    // Only the 1.5 s limit can end these stalls. The first endpoint then fails while reading its
    // body, the second while sending the request.
    config.check_timeout = 1500ms;
    auto offer = block_on(updater(config).check());
    ASSERT_FALSE(offer.has_value());
    EXPECT_THAT(offer.error(),
                HasSubstr(server_->url("/first/latest.json") + ": request or response body error"));
    EXPECT_THAT(offer.error(),
                HasSubstr(server_->url("/second/latest.json") + ": error sending request for url"));
}

// ---- download and install ----

TEST_F(Updater, InstallsACorrectlySignedRelease) {
    for (auto kind : {SignatureKind::Prehashed, SignatureKind::Legacy}) {
        SCOPED_TRACE(kind == SignatureKind::Prehashed ? "prehashed" : "legacy");
        // The tree is rebuilt by hand in every round because bin/ holds a running copy of sleep
        // rather than the text written by make_old_tree().
        fs::remove_all(root_);
        t::write_file(root_ / ".lorvanel-release", "0.1.3\n");
        t::write_file(root_ / "share" / "lorvanel" / "themes" / "harbour.lorvanel", "{}");
        // The old tree's executable keeps running through the swap.
        fs::create_directories(root_ / "bin");
        fs::copy_file("/bin/sleep", root_ / "bin" / "lorvanel");
        // The old executable stays running for 300 s from its installed path, so the install must
        // replace the tree while a process is still using that file.
        auto running = core::spawn_detached(root_ / "bin" / "lorvanel", {"300"}, {});
        ASSERT_TRUE(running.has_value()) << running.error();

        const std::string archive = make_archive(kNewRelease);
        serve_ok("/releases/lorvanel-0.1.4.tar.gz", archive);
        serve_ok("/first/latest.json",
                 manifest("0.1.4", server_->url("/releases/lorvanel-0.1.4.tar.gz"),
                          sign_here(trusted_, archive, kind)));
        Progress progress;
        auto installed = check_and_install(progress);
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(*installed, "0.1.4");

        // The new tree replaces the old one outright: the old theme is gone, and the archive's
        // "./share" entry lands at "share".
        EXPECT_EQ(snapshot(root_),
                  (Tree{{".lorvanel-release", "0.1.4\n"},
                        {"bin", "<folder>"},
                        {"bin/lorvanel", "new executable"},
                        {"share", "<folder>"},
                        {"share/lorvanel", "<folder>"},
                        {"share/lorvanel/themes", "<folder>"},
                        {"share/lorvanel/themes/nocturne.lorvanel", "{\"new\": true}"}}));
        // Only the install folder is left beside it, so no staging or backup folder remains after
        // success.
        EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
        EXPECT_EQ(fs::status(root_ / "bin" / "lorvanel").permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        EXPECT_EQ(progress.bytes, archive.size());
        // The first total is the Content-Length, which here is the archive's size.
        EXPECT_EQ(progress.totals.front(), archive.size());
        EXPECT_EQ(progress.finished, 1);

        // Signal 0 only checks that the process still exists.
        EXPECT_EQ(::kill(*running, 0), 0) << "the old executable stopped running";
        ::kill(*running, SIGKILL);
        // Waits up to 6000 × 10 ms for the killed process to disappear before the next round
        // removes the tree.
        for (int i = 0; i < 6000 && ::kill(*running, 0) == 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
}

TEST_F(Updater, InstallsABodyWithoutContentLength) {
    const std::string archive = make_archive(kNewRelease);
    // Without Content-Length, the body ends when the server closes the connection, so every chunk
    // reports an unknown total.
    serve("/a.tar.gz",
          t::RawReply{{t::write(head_only("200 OK", {"Connection: close"}) + archive)}});
    Progress progress;
    auto installed = install(updater(), offer("/a.tar.gz", sign_here(trusted_, archive)), progress);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "new executable");
    EXPECT_EQ(progress.bytes, archive.size());
    for (const auto& total : progress.totals) EXPECT_EQ(total, std::nullopt);
    EXPECT_EQ(progress.finished, 1);
}

// The start-up task's progress records, as "text" of its log target.
std::vector<std::string> progress_records(const core::log::CaptureSink& capture) {
    std::vector<std::string> texts;
    for (const auto& record : capture.records()) {
        // Keeps only the app library's download records, ignoring other log output.
        if (record.target == "lorvanel_app_lib" && record.text.starts_with("updater: download"))
            texts.push_back(record.text);
    }
    return texts;
}

TEST_F(Updater, ProgressIsLoggedWhileTheArchiveArrives) {
    const std::string archive = make_archive(kNewRelease);
    // The body is sent in two halves. The second half waits until a progress record exists, which
    // proves progress is logged during the download and not only after it.
    const auto half = archive.size() / 2;
    auto capture = std::make_shared<core::log::CaptureSink>();
    core::log::ScopedSink sink(capture);
    // The second half is sent only once a progress record for the first has been logged.
    serve("/a.tar.gz",
          t::RawReply{
              {t::write(head_only("200 OK", {"Content-Length: " + std::to_string(archive.size())}) +
                        archive.substr(0, half)),
               t::wait_until([&] { return !progress_records(*capture).empty(); }),
               t::write(archive.substr(half))}});
    auto config = this->config();
    config.download_timeout = t::patience(60s);
    app::DownloadProgressLog progress;
    auto installed = block_on(updater(config).download_and_install(
        offer("/a.tar.gz", sign_here(trusted_, archive)),
        [progress](std::uint64_t chunk, std::optional<std::uint64_t> total) mutable {
            progress.on_chunk(chunk, total);
        },
        [progress] { progress.on_finish(); }));
    ASSERT_TRUE(installed.has_value()) << installed.error();

    const auto records = progress_records(*capture);
    const auto size = std::to_string(archive.size());
    // At least one record from the first half, then the 100% record, then the finish record as the
    // last one.
    ASSERT_GE(records.size(), 3u) << testing::PrintToString(records);
    EXPECT_EQ(records[records.size() - 2],
              "updater: download progress downloaded=" + size + " total=" + size + " pct=100");
    EXPECT_EQ(records.back(), "updater: download finished, verifying signature… bytes=" + size);
}

TEST_F(Updater, DownloadStopsAsSoonAsTheArchiveOutgrowsTheCap) {
    const std::string archive = make_archive(kNewRelease);
    auto config = this->config();
    // No length is announced and the stall would outlast the test, so only the 1000-byte cap can
    // end this transfer. The server sends one byte more than the cap.
    config.max_archive_bytes = 1000;
    // Nothing announces the length, and the stall would outlast the test: only stopping at
    // the cap ends this transfer.
    serve(
        "/a.tar.gz",
        t::RawReply{{t::write(head_only("200 OK", {"Connection: close"}) + std::string(1001, 'x')),
                     t::pause(10min)}});
    Progress progress;
    auto installed =
        install(updater(config), offer("/a.tar.gz", sign_here(trusted_, archive)), progress);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr(": the update archive is larger than 1000 bytes"));
    // Bytes past the cap are never reported to the chunk callback, and finish is not called.
    EXPECT_LE(progress.bytes, 1000u);
    EXPECT_EQ(progress.finished, 0);
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "old executable");
}

TEST_F(Updater, NeverFollowsARedirectToPlainHttp) {
    const std::string archive = make_archive(kNewRelease);
    // A plain-HTTP server that would answer both the manifest and the archive if it were ever
    // reached.
    t::TestServer plain([&](const t::Request& request) {
        if (request.target == "/latest.json")
            return t::respond(200, manifest("0.1.4", server_->url("/a.tar.gz"), "sig"), {}, "OK");
        return t::respond(200, archive, {}, "OK");
    });
    const auto moved = [&](const std::string& path) {
        return t::respond(302, "", {{"Location", plain.url(path)}}, "Found");
    };
    serve("/first/latest.json", moved("/latest.json"));
    serve("/second/latest.json", moved("/latest.json"));
    // Both endpoints redirect to plain HTTP, so the check fails. Only the second endpoint's reason
    // is checked here.
    auto offer_found = block_on(updater().check());
    ASSERT_FALSE(offer_found.has_value());
    EXPECT_THAT(offer_found.error(),
                HasSubstr(server_->url("/second/latest.json") + ": error sending request for url"));

    serve("/a.tar.gz", moved("/a.tar.gz"));
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr("download " + server_->url("/a.tar.gz") +
                                             ": error sending request for url"));
    // No request reached the plain server, so the redirects were refused, not followed.
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "old executable");
}

TEST_F(Updater, RemovesStagingFoldersAnUnfinishedInstallLeft) {
    const fs::path outside = work_.path() / "outside";
    t::write_file(outside / "keep", "kept");
    // Left by a crash while unpacking, and after the swap of the fallback path.
    t::write_file(apps_ / ".lorvanel.update-AbC123" / "bin" / "lorvanel", "half");
    t::write_file(apps_ / ".lorvanel.update-XyZ789.old" / ".lorvanel-release", "0.1.2\n");
    // Not ours, or not folders: they stay.
    fs::create_directory_symlink(outside, apps_ / ".lorvanel.update-Lnk000");
    t::write_file(apps_ / ".lorvanel.update-File00", "a file");
    t::write_file(apps_ / ".lorvanel.update-notes" / "x", "other name");
    t::write_file(apps_ / ".other.update-AbC123" / "x", "another tree's");
    t::write_file(apps_ / "sub" / ".lorvanel.update-AbC123" / "x", "not beside");

    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(names_in(apps_),
              (std::vector<std::string>{".lorvanel.update-File00", ".lorvanel.update-Lnk000",
                                        ".lorvanel.update-notes", ".other.update-AbC123",
                                        "lorvanel", "sub"}));
    EXPECT_EQ(t::read_file(outside / "keep"), "kept");
    EXPECT_TRUE(fs::exists(apps_ / "sub" / ".lorvanel.update-AbC123" / "x"));
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "new executable");
}

TEST_F(Updater, InstallIsRefusedWhileAnotherRunsBesideTheSameLocation) {
    t::write_file(apps_ / ".lorvanel.update-AbC123" / "bin" / "lorvanel", "being unpacked");
    // An exclusive flock on the parent folder stands for a concurrent install. LOCK_NB makes
    // taking it fail instead of blocking.
    const core::UniqueFd held(::open(apps_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_FALSE(installed.has_value());
    // The lock is checked first: the error is exact, and the other install's staging folder is
    // left untouched.
    EXPECT_EQ(installed.error(), "another update of " + root_.string() + " is being installed");
    EXPECT_EQ(t::read_file(apps_ / ".lorvanel.update-AbC123" / "bin" / "lorvanel"),
              "being unpacked");
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "old executable");
}

TEST_F(Updater, InstallsNothingThatFailsItsChecks) {
    const std::string archive = make_archive(kNewRelease);
    const std::string good = sign_here(trusted_, archive);
    const std::string by_other_key = sign_here(other_, archive);
    std::string flipped = archive;
    // Flipping one bit in the middle of the gzip data keeps the signature text intact but breaks
    // the archive.
    flipped[flipped.size() / 2] ^= 0x01;

    const auto signed_archive = [&](std::vector<Entry> entries) {
        auto bytes = make_archive(entries);
        return std::pair{bytes, sign_here(trusted_, bytes)};
    };
    // Adds a bad entry to a valid release, so the bad entry is the only reason for refusal.
    auto with_release = [](std::vector<Entry> extra) {
        auto entries = kNewRelease;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    const auto dot_dot = signed_archive(with_release({file("share/../../escaped", "x")}));
    const auto leading_dot_dot = signed_archive(with_release({file("../escaped", "x")}));
    const auto absolute = signed_archive(with_release({file("/tmp/escaped", "x")}));
    const auto symlink =
        signed_archive(with_release({{"bin/sh", "/bin/sh", Entry::Kind::Symlink}}));
    const auto hardlink =
        signed_archive(with_release({{"bin/other", "bin/lorvanel", Entry::Kind::Hardlink}}));
    const auto device = signed_archive(with_release({{"null", "", Entry::Kind::Device}}));
    const auto unmarked = signed_archive({file("bin/lorvanel", "new executable")});
    const std::string garbage = "not an archive at all";
    const std::string garbage_signature = sign_here(trusted_, garbage);

    struct FailCase {
        std::string name;
        std::string body;
        std::string signature;  // the .minisig text
        std::function<void(app::UpdateOffer&)> change;
        std::string error;
    };
    const auto none = [](app::UpdateOffer&) {};
    // The key-id cases show the checks. The other key's signature under the trusted id fails
    // verification. The trusted signature under the other's id fails on the key id.
    const std::vector<FailCase> cases = {
        {"one flipped byte in the archive", flipped, good, none,
         "the update archive does not match its signature"},
        {"another key's signature under this key's id", archive, with_key_id_of(by_other_key, good),
         none, "the update signature's trusted comment does not match its global signature"},
        {"another key's signature", archive, by_other_key, none, "the update was signed with key"},
        {"a wrong key id", archive, with_key_id_of(good, by_other_key), none,
         "the update was signed with key"},
        {"a tampered trusted comment", archive, with_trusted_comment(good, "lorvanel 9.9.9"), none,
         "the update signature's trusted comment does not match its global signature"},
        {"no signature", archive, "", none, "the update has no signature"},
        {"a signature that is not minisign", archive, "untrusted comment: x\nnope\n", none,
         "the update signature is not a minisign signature"},
        {"a plain HTTP download URL", archive, good,
         [&](app::UpdateOffer& o) { o.download_url = "http://127.0.0.1:1/a.tar.gz"; },
         "the update URL is not HTTPS: http://127.0.0.1:1/a.tar.gz"},
        {"the running version offered again", archive, good,
         [](app::UpdateOffer& o) { o.version = "0.1.3"; },
         "the offered version 0.1.3 is not newer than the running version 0.1.3"},
        {"an older version offered", archive, good,
         [](app::UpdateOffer& o) { o.version = "0.0.9"; }, "is not newer than the running version"},
        {"an entry with \"..\" in its path", dot_dot.first, dot_dot.second, none,
         "entry \"share/../../escaped\" leaves the install tree"},
        {"an entry starting with \"../\"", leading_dot_dot.first, leading_dot_dot.second, none,
         "entry \"../escaped\" leaves the install tree"},
        {"an entry with an absolute path", absolute.first, absolute.second, none,
         "entry \"/tmp/escaped\" has an absolute path"},
        {"a symbolic link", symlink.first, symlink.second, none,
         "entry \"bin/sh\" is not a plain file or folder"},
        {"a hard link", hardlink.first, hardlink.second, none,
         "entry \"bin/other\" is not a plain file or folder"},
        {"a device", device.first, device.second, none,
         "entry \"null\" is not a plain file or folder"},
        {"an archive without the release marker", unmarked.first, unmarked.second, none,
         "the update archive has no .lorvanel-release at its top level"},
        {"a signed file that is no archive", garbage, garbage_signature, none,
         "read the update archive"},
    };
    // Taken once: every failing case must leave the tree exactly as it was, with no staging folder
    // and no file escaping the tree.
    const auto before = snapshot(root_);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        serve_ok("/a.tar.gz", test.body);
        auto offer = this->offer("/a.tar.gz", test.signature);
        test.change(offer);
        auto installed = install(offer);
        ASSERT_FALSE(installed.has_value());
        EXPECT_THAT(installed.error(), HasSubstr(test.error));
        EXPECT_EQ(snapshot(root_), before);
        EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
        EXPECT_FALSE(fs::exists(work_.path() / "escaped"));
        EXPECT_FALSE(fs::exists(apps_ / "escaped"));
    }
}

TEST_F(Updater, InstallsOnlyTheReleaseItsSignedCommentNames) {
    // Any correctly signed archive, served under a manifest of the server's choosing: only the
    // signed comment says which release the archive is.
    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    struct ReleaseCase {
        std::string name;
        std::string manifest_version;
        std::string trusted_comment;
        std::string error;
    };
    // The trusted comment must be exactly product, version and platform, separated by single
    // spaces. The version must match the manifest's text exactly, so 0.1.4+build.7 is refused even
    // though its precedence equals 0.1.4.
    const std::vector<ReleaseCase> cases = {
        {"an older release for another platform under a newer version", "9.9.9",
         "lorvanel 0.1.2 macos-aarch64",
         "the signed release names version 0.1.2 but the manifest names 9.9.9; nothing installed"},
        {"the same precedence written otherwise", "0.1.4", "lorvanel 0.1.4+build.7 linux-x86_64",
         "the signed release names version 0.1.4+build.7 but the manifest names 0.1.4; nothing "
         "installed"},
        {"another product", "0.1.4", "otherapp 0.1.4 linux-x86_64",
         "the signed release names product otherapp but this is lorvanel; nothing installed"},
        {"another platform", "0.1.4", "lorvanel 0.1.4 macos-aarch64",
         "the signed release names platform macos-aarch64 but this build is for linux-x86_64; "
         "nothing installed"},
        {"minisign's own comment", "0.1.4", "timestamp:1764583200\tfile:a.tar.gz\thashed",
         "the signed release's trusted comment \"timestamp:1764583200\\tfile:a.tar.gz\\thashed\" "
         "does not name a product, a version and a platform; nothing installed"},
        {"a fourth word", "0.1.4", "lorvanel 0.1.4 linux-x86_64 extra",
         "the signed release's trusted comment \"lorvanel 0.1.4 linux-x86_64 extra\" does not "
         "name a product, a version and a platform; nothing installed"},
        {"two blanks between words", "0.1.4", "lorvanel  0.1.4 linux-x86_64",
         "the signed release's trusted comment \"lorvanel  0.1.4 linux-x86_64\" does not name a "
         "product, a version and a platform; nothing installed"},
    };
    const auto before = snapshot(root_);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        serve_ok(
            "/first/latest.json",
            manifest(test.manifest_version, server_->url("/a.tar.gz"),
                     sign_here(trusted_, archive, SignatureKind::Prehashed, test.trusted_comment)));
        Progress progress;
        auto installed = check_and_install(progress);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), test.error);
        EXPECT_EQ(snapshot(root_), before);
        EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
    }
    // Refused before the archive was downloaded.
    for (const auto& request : server_->requests()) EXPECT_NE(request.target, "/a.tar.gz");
}

// The bytes the files of `entries` hold once unpacked.
std::uint64_t unpacked_size(const std::vector<Entry>& entries) {
    // Adds up file contents and zero runs. Folders add nothing.
    std::uint64_t total = 0;
    for (const auto& entry : entries) total += entry.content.size() + entry.zeros;
    return total;
}

TEST_F(Updater, StopsAnArchiveThatUnpacksToMoreThanOneGiB) {
    // About 1 MiB of gzip.
    auto entries = kNewRelease;
    // The zeros alone reach kMinUnpackedLimitBytes, and the release files push the total past it.
    // Compressed zeros are small enough that sixteen times the archive stays below the minimum, so
    // the minimum is the limit here.
    entries.push_back(zeros("share/lorvanel/zeros", app::kMinUnpackedLimitBytes));
    const std::string archive = make_archive(entries);
    ASSERT_LT(archive.size() * 16, app::kMinUnpackedLimitBytes);
    serve_ok("/a.tar.gz", archive);
    const auto before = snapshot(root_);
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_FALSE(installed.has_value());
    // The message states the limit that was passed, here the minimum.
    EXPECT_EQ(installed.error(), "update archive unpacks to more than 1073741824 bytes");
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
}

// The limit is the larger of min_unpacked_limit and 16 × the archive size, and unpacking exactly
// up to it still installs.
TEST_F(Updater, UnpackLimitIsTheLargerOfTheMinimumAndSixteenTimesTheArchive) {
    auto zero_entries = kNewRelease;
    zero_entries.push_back(zeros("share/lorvanel/zeros", 1u << 20));
    const std::string zero_archive = make_archive(zero_entries);
    const std::uint64_t zero_unpacked = unpacked_size(zero_entries);
    const std::string small_archive = make_archive(kNewRelease);
    // Preconditions: the zero archive unpacks to more than sixteen times its size, and the small
    // one to less.
    ASSERT_LT(zero_archive.size() * 16, zero_unpacked);
    ASSERT_GT(small_archive.size() * 16, unpacked_size(kNewRelease));

    const auto more_than = [](std::uint64_t limit) {
        return "update archive unpacks to more than " + std::to_string(limit) + " bytes";
    };
    struct LimitCase {
        std::string name;
        const std::string& archive;
        std::uint64_t min_unpacked_limit;
        std::string error;  // empty: installs
    };
    // With a minimum equal to the unpacked size the install succeeds, and one byte less fails. A
    // minimum of 1 leaves 16 × the archive as the limit, which the zero archive exceeds and the
    // small archive does not.
    const std::vector<LimitCase> cases = {
        {"a minimum of exactly what it unpacks to", zero_archive, zero_unpacked, ""},
        {"a minimum one byte short of it", zero_archive, zero_unpacked - 1,
         more_than(zero_unpacked - 1)},
        {"sixteen times the archive over a lower minimum", zero_archive, 1,
         more_than(zero_archive.size() * 16)},
        {"a small archive within sixteen times its size", small_archive, 1, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A succeeding case replaced the tree, so each case rebuilds the old one first.
        make_old_tree();
        const auto before = snapshot(root_);
        serve_ok("/a.tar.gz", test.archive);
        auto config = this->config();
        config.min_unpacked_limit = test.min_unpacked_limit;
        Progress progress;
        auto installed = install(updater(config),
                                 offer("/a.tar.gz", sign_here(trusted_, test.archive)), progress);
        if (test.error.empty()) {
            ASSERT_TRUE(installed.has_value()) << installed.error();
            EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "new executable");
        } else {
            ASSERT_FALSE(installed.has_value());
            EXPECT_EQ(installed.error(), test.error);
            EXPECT_EQ(snapshot(root_), before);
        }
        EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
    }
}

TEST_F(Updater, DownloadFailuresInstallNothing) {
    const std::string archive = make_archive(kNewRelease);
    const std::string good = sign_here(trusted_, archive);
    struct FailCase {
        std::string name;
        t::RawReply reply;
        std::string error;
    };
    // 268435457 is one byte over 256 MiB, and it is refused from the header alone, before the
    // stall begins. The cut-short body announces 100000 bytes and sends 3 before the connection
    // closes.
    const std::vector<FailCase> cases = {
        {"404", t::respond(404, "missing", {}, "Not Found"), ": 404 Not Found"},
        {"an announced length over 256 MiB",
         t::RawReply{
             {t::write(head_only("200 OK", {"Content-Length: 268435457"})), t::pause(10min)}},
         ": the update archive is larger than 256 MiB"},
        {"a body cut short",
         t::RawReply{{t::write(head_only("200 OK", {"Content-Length: 100000"}) + "abc")}},
         ": request or response body error"},
    };
    const auto before = snapshot(root_);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        serve("/a.tar.gz", test.reply);
        auto installed = install(offer("/a.tar.gz", good));
        ASSERT_FALSE(installed.has_value());
        EXPECT_THAT(installed.error(), HasSubstr("download " + server_->url("/a.tar.gz")));
        EXPECT_THAT(installed.error(), HasSubstr(test.error));
        EXPECT_EQ(snapshot(root_), before);
    }
}

TEST_F(Updater, StalledDownloadEndsAtTheTimeLimit) {
    const std::string archive = make_archive(kNewRelease);
    serve("/a.tar.gz", t::RawReply{{t::write(head_only("200 OK", {"Content-Length: 5000"}) + "ab"),
                                    t::pause(10min)}});
    auto config = this->config();
    // The 1.5 s limit ends the stalled body. Finish is never called, and the old tree stays.
    config.download_timeout = 1500ms;
    Progress progress;
    auto installed =
        install(updater(config), offer("/a.tar.gz", sign_here(trusted_, archive)), progress);
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr("request or response body error"));
    EXPECT_EQ(progress.finished, 0);
    EXPECT_EQ(t::read_file(root_ / "bin" / "lorvanel"), "old executable");
}

TEST_F(Updater, UnwritableInstallLocationKeepsTheOldTree) {
    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    const auto before = snapshot(root_);
    ReadOnlyDir read_only(apps_);
    // If root cannot make the folder immutable here, the folder is still writable and the test
    // would prove nothing, so it is skipped.
    if (!read_only.effective()) GTEST_SKIP() << "cannot make a folder unwritable for root here";
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(),
                HasSubstr("create a staging directory beside " + root_.string()));
    EXPECT_EQ(snapshot(root_), before);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"lorvanel"});
}

TEST_F(Updater, RefusesAnInstallLocationThatIsNoReleaseTree) {
    // Without the release marker the folder is not treated as a release tree, and the install is
    // refused before anything is fetched.
    fs::remove(root_ / ".lorvanel-release");
    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    const auto before = snapshot(root_);
    auto installed = install(offer("/a.tar.gz", sign_here(trusted_, archive)));
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr("was not installed from a release archive"));
    EXPECT_EQ(snapshot(root_), before);
    // Refused before anything was downloaded.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Updater, InstallsIntoTheRunningExecutablesTreeByDefault) {
    // The test program's own folder is no release tree, so it is refused untouched.
    const auto expected = app::install_location_of(fs::read_symlink("/proc/self/exe"));
    auto config = this->config();
    // Clearing install_root makes the updater use the running executable's location, which has no
    // release marker and is refused.
    config.install_root.clear();
    const std::string archive = make_archive(kNewRelease);
    serve_ok("/a.tar.gz", archive);
    Progress progress;
    auto installed =
        install(updater(config), offer("/a.tar.gz", sign_here(trusted_, archive)), progress);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), "the install location " + expected.string() +
                                     " was not installed from a release archive (it has no "
                                     ".lorvanel-release); update it the way it was installed");
}

}  // namespace

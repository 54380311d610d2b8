#include "lorvanel/context/run.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "lorvanel/app/commands.hpp"
#include "lorvanel/app/instance_lock.hpp"
#include "lorvanel/app/logging.hpp"
#include "lorvanel/app/settings.hpp"
#include "lorvanel/app/startup.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/memory.hpp"
#include "lorvanel/core/process.hpp"
#include "lorvanel/shell/shell.hpp"

namespace lorvanel::context {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& what) {
    std::cerr << "lorvanel: fatal: " << what << '\n';
    std::abort();
}

// Builds the context on a thread with an 8 MiB stack and waits for it. None when building
// threw.
std::optional<AppContext> build_on_context_thread(const std::function<AppContext()>& build) {
    struct Job {
        const std::function<AppContext()>* build;
        std::optional<AppContext> context;
    } job{&build, std::nullopt};

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, kContextStackBytes) != 0) {
        fatal("cannot prepare the context thread");
    }
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            try {
                job->context = (*job->build)();
            } catch (...) {
                job->context.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) fatal("cannot create the context thread");
    if (pthread_join(thread, nullptr) != 0) fatal("cannot join the context thread");
    return std::move(job.context);
}

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
    auto dir = executable.parent_path();
    auto installed = dir.parent_path() / "share" / "lorvanel";
    std::error_code error;
    return std::filesystem::is_directory(installed, error) ? installed : dir;
}

std::filesystem::path icon_theme_dir_for(const std::filesystem::path& executable) {
    auto dir = executable.parent_path();
    if (resource_dir_for(executable) == dir) return dir / "icons";
    return dir.parent_path() / "share" / "icons";
}

Arguments parse_arguments(int argc, const char* const* argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") arguments.automation = true;
    }
    return arguments;
}

int run(std::function<AppContext()> build_context, Arguments arguments) {
    // One Lorvanel per session, settled before this start writes anything (the log, the
    // settings, the webview's data). A second start on a desktop first asks the running
    // one to present its window; the lock decides where there is no session bus.
    auto lock_file = app::instance_lock_path();
    auto lock = lock_file ? app::InstanceLock::take(*lock_file) : fail(lock_file.error());
    if (lock && !lock->held()) {
        (void)shell::activate_running_instance(app::kAppIdentifier);
        std::cerr << app::already_running_text(lock->holder()) << '\n';
        return 0;
    }
    if (!lock) std::cerr << "warning: instance lock: " << lock.error() << ", starting without it\n";
    // Another Lorvanel of this desktop session whose lock is elsewhere (another home).
    if (auto running = shell::activate_running_instance(app::kAppIdentifier)) {
        std::cerr << app::already_running_text(running) << '\n';
        return 0;
    }

    // The TLS layer is set up once, before any thread could make a request.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A closed pipe or socket must give an error, not end the process.
    core::ignore_sigpipe();
    core::memory::keep_freed_memory_for_reuse();

    auto filter = app::log_filter_from_env();
    app::SetupValues values{
        .max_level = filter.max_level(),
        .log_filter = app::log_filter_text(),
#ifdef NDEBUG
        .debug_assertions = false,
#else
        .debug_assertions = true,
#endif
        .updater = {},
    };

    shell::ShellOptions options;
    // The link opener is the shell's navigation policy; the updater's configuration comes
    // from the context; the log writer opens its file when the shell starts.
    options.invoke = &app::invoke_handler;
    options.setup = [&values, filter](std::shared_ptr<app::AppHandle> app) {
        app::install_log_writer(app, filter);
        app::setup_app(std::move(app), values);
    };

    auto context = build_on_context_thread(build_context);
    if (!context) {
        std::cerr << kContextPanicLine << '\n';
        return kContextPanicStatus;
    }
    values.updater = context->updater;
    options.window = context->window;
    options.application_id = std::string(app::kAppIdentifier);
    options.assets = context->assets;
    if (arguments.automation) {
        options.automation = shell::AutomationOptions{.version = context->metadata.version};
    }
    options.resource_dir = resource_dir_for(executable_path());
    options.icon_theme_dir = icon_theme_dir_for(executable_path());
    if (auto home = app::resolve_home_dir()) {
        auto local_data = app::app_dirs(*home).app_local_data;
        options.website_data_dir = local_data / "webview";
        options.website_cache_dir = local_data / "cache" / "webview";
    }

    auto shell = shell::Shell::create(std::move(options));
    if (!shell) {
        std::cerr << "lorvanel: " << shell.error() << '\n';
        return 1;
    }
    (*shell)->run();
    shell->reset();
    // The process ends with its event loop: running tasks (the monitor, a download) end
    // with it rather than being unwound while their threads still run.
    core::log::set_sink(nullptr);
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lorvanel::context

// The WebKitGTK backend of the shell: window, webview, asset scheme, bridge handler,
// navigation policy and link opener.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "gtk_utils.hpp"
#include "lorvanel/core/log.hpp"
#include "lorvanel/core/process.hpp"
#include "lorvanel/shell/native.hpp"
#include "lorvanel/shell/navigation.hpp"
#include "wkg_automation.hpp"
#include "wkg_handle.hpp"
#include "wkg_x11.hpp"

namespace lorvanel::shell {

namespace {

constexpr std::string_view kLogTarget = "lorvanel_shell";
constexpr const char* kWindowCssClass = "lorvanel-main";

std::thread::id g_main_thread;
std::once_flag g_display_once;
bool g_display_open = false;

GdkRGBA to_gdk(app::Rgba colour) {
    return GdkRGBA{colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f,
                   colour.alpha / 255.0f};
}

// Hands a URL to the desktop's handler: `xdg-open` from PATH, as one argument.
void open_in_system_handler(const std::string& uri) {
    detail::GCharPtr program(g_find_program_in_path("xdg-open"));
    if (!program) {
        core::log::warn(kLogTarget, "link opener: xdg-open not found", {{"url", uri}});
        return;
    }
    auto child = core::spawn_detached(program.get(), {uri}, {});
    if (!child) core::log::warn(kLogTarget, "link opener: " + child.error(), {{"url", uri}});
}

}  // namespace

std::thread::id detail::main_thread_id() {
    return g_main_thread;
}

Result<void> open_display() {
    std::call_once(g_display_once, [] {
        // The window's only content is the web view, which WebKit draws on the CPU (see
        // the hardware acceleration policy), so GTK's GL renderer brings it nothing; where
        // no GPU is usable its start (Mesa's software GL) costs about a quarter of a second
        // before the first frame. GTK reads the flag once, here; it is not handed on to the
        // web processes or to anything spawned later. A GDK_DEBUG or GSK_RENDERER of the
        // user's own is left as it is.
        const bool choose_renderer = !g_getenv("GDK_DEBUG") && !g_getenv("GSK_RENDERER");
        if (choose_renderer) g_setenv("GDK_DEBUG", "gl-disable", TRUE);
        // Desktops match a window to its desktop entry by the window's class (X11) or
        // application id (Wayland); GDK takes both from the program name.
        const std::string id(app::kAppIdentifier);
        g_set_prgname(id.c_str());
        g_display_open = gtk_init_check();
        if (choose_renderer) g_unsetenv("GDK_DEBUG");
        if (g_display_open) {
            detail::set_x11_program_class(gdk_display_get_default(), id.c_str());
            g_main_thread = std::this_thread::get_id();
        }
    });
    if (!g_display_open) {
        return fail(
            "cannot open a display: DISPLAY or WAYLAND_DISPLAY names no reachable display server");
    }
    return {};
}

struct Shell::Impl final : detail::WindowPort {
    ShellOptions options;
    std::shared_ptr<const AssetTable> assets;
    std::shared_ptr<detail::ShellHandle> handle;
    std::unique_ptr<Bridge> bridge;

    detail::GObjectPtr<GtkApplication> application;  // none unless an id was given
    detail::GObjectPtr<WebKitWebContext> context;
    detail::GObjectPtr<WebKitNetworkSession> session;
    detail::GObjectPtr<WebKitUserContentManager> content;
    detail::GObjectPtr<GtkCssProvider> window_css;
    GtkWindow* window = nullptr;       // owned by GTK's toplevel list until destroyed
    WebKitWebView* webview = nullptr;  // child of window
    GMainLoop* loop = nullptr;
    bool setup_done = false;

    // The pointer press that is still held, which a window drag starts from. A drag asked
    // for after its release would start a move that no release ends: the window would
    // follow the pointer until the next click.
    struct Press {
        detail::GObjectPtr<GdkDevice> device;
        guint button = 0;
        double x = 0;
        double y = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press;
    detail::GObjectPtr<GtkCssProvider> frame_css;

    ~Impl() override {
        handle->close();
        for (auto* css : {frame_css.get(), window_css.get()}) {
            if (css && window) {
                gtk_style_context_remove_provider_for_display(
                    gtk_widget_get_display(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css));
            }
        }
        if (webview) g_signal_handlers_disconnect_by_data(webview, this);
        if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
        if (application) g_signal_handlers_disconnect_by_data(application.get(), this);
        if (window) {
            g_signal_handlers_disconnect_by_data(window, this);
            gtk_window_destroy(window);
        }
        if (loop) g_main_loop_unref(loop);
    }

    // ---- WindowPort ----
    void evaluate(const std::string& script) override {
        if (!webview) return;
        webkit_web_view_evaluate_javascript(webview, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    Result<void> set_window_background(app::Rgba colour) override {
        if (!window) return fail("window not found");
        if (!window_css) {
            window_css.reset(gtk_css_provider_new());
            gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                                       GTK_STYLE_PROVIDER(window_css.get()),
                                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        char css[256];
        int length = std::snprintf(
            css, sizeof css, "window.%s { background-color: rgba(%u,%u,%u,%.3f); }",
            kWindowCssClass, colour.red, colour.green, colour.blue, colour.alpha / 255.0);
        // The window buttons sit on the page: on a dark appearance the theme's dark glyphs
        // would vanish, so they take a light colour there.
        const double luminance =
            (0.299 * colour.red + 0.587 * colour.green + 0.114 * colour.blue) / 255.0;
        if (luminance < 0.5) {
            std::snprintf(css + length, sizeof css - static_cast<std::size_t>(length),
                          " window.%s windowcontrols button { color: rgba(255,255,255,0.85); }",
                          kWindowCssClass);
        }
        gtk_css_provider_load_from_data(window_css.get(), css, -1);
        return {};
    }

    Result<void> set_webview_background(app::Rgba colour) override {
        if (!webview) return fail("webview not found");
        auto rgba = to_gdk(colour);
        webkit_web_view_set_background_color(webview, &rgba);
        return {};
    }

    // ---- window calls ----
    Result<void> start_dragging() {
        if (!last_press) return fail("no pointer press to drag the window from");
        auto* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (!surface || !GDK_IS_TOPLEVEL(surface)) return fail("window not shown");
        gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), last_press->device.get(),
                                static_cast<int>(last_press->button), last_press->x, last_press->y,
                                last_press->time);
        return {};
    }

    Result<void> toggle_maximize() {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return {};
    }

    // ---- construction ----
    Result<void> register_application(const std::string& id);
    Result<void> build();
    void build_window();

    // ---- signal handlers ----
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_close_request(GtkWindow*, gpointer data);
    static void on_activate(GApplication*, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static gboolean on_pointer_event(GtkEventControllerLegacy* controller, GdkEvent* event,
                                     gpointer data);
};

Result<void> Shell::Impl::register_application(const std::string& id) {
    application.reset(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("cannot register the application " + id + ": " + text);
    }
    // Only a start in the same moment as another one gets here: the other took the id on
    // the bus first, so it is the one that stays.
    if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
        g_application_activate(G_APPLICATION(application.get()));
        return fail("the application " + id + " runs in another process on this session bus");
    }
    // Another start's activation arrives here, from the main loop.
    g_signal_connect(application.get(), "activate", G_CALLBACK(&Impl::on_activate), this);
    return {};
}

Result<void> Shell::Impl::build() {
    std::error_code error;
    for (const auto& dir : {options.website_data_dir, options.website_cache_dir}) {
        if (dir.empty()) continue;
        std::filesystem::create_directories(dir, error);
        if (error) return fail("webview data directory " + dir.string() + ": " + error.message());
    }

    context.reset(webkit_web_context_new());
    if (options.automation) detail::allow_automation(context.get());
    // The context may outlive this object while the webview finishes, so the scheme holds
    // its own reference to the assets.
    webkit_web_context_register_uri_scheme(
        context.get(), std::string(kAppScheme).c_str(), &Impl::on_scheme_request,
        new std::shared_ptr<const AssetTable>(assets),
        [](gpointer data) { delete static_cast<std::shared_ptr<const AssetTable>*>(data); });
    auto* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kAppScheme).c_str());

    if (options.website_data_dir.empty()) {
        session.reset(webkit_network_session_new_ephemeral());
    } else {
        session.reset(webkit_network_session_new(
            options.website_data_dir.c_str(),
            options.website_cache_dir.empty() ? nullptr : options.website_cache_dir.c_str()));
    }

    content.reset(webkit_user_content_manager_new());
    const char* allow[] = {"lrv://localhost/*", nullptr};
    auto script = bridge_script();
    detail::GCharPtr source(g_strndup(script.data(), script.size()));
    auto* user_script =
        webkit_user_script_new(source.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&Impl::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), std::string(kBridgeHandlerName).c_str(), nullptr);

    auto invoke = options.invoke;
    std::weak_ptr<detail::ShellHandle> weak_handle = handle;
    CommandInvoker invoker = [invoke, weak_handle](std::string name, std::string args,
                                                   std::function<void(Result<std::string>)> reply) {
        auto app_handle = weak_handle.lock();
        if (!invoke || !app_handle) return false;
        return invoke(app_handle, std::move(name), std::move(args), std::move(reply));
    };
    WindowCalls calls{[this] { return start_dragging(); }, [this] { return toggle_maximize(); }};
    bridge = std::make_unique<Bridge>(std::move(invoker), std::move(calls), &detail::post_to_main);

    build_window();
    handle->attach(this);
    return {};
}

void Shell::Impl::build_window() {
    const auto& config = options.window;
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, config.title.c_str());
    if (options.icon_theme_dir) {
        // Searched after the theme's own folders. Asking the theme first whether it already
        // has the icon loaded the theme twice at start-up (for the question, then again for
        // the new folder).
        const auto& icons = *options.icon_theme_dir;
        if (std::filesystem::is_directory(icons)) {
            auto* theme =
                gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
            gtk_icon_theme_add_search_path(theme, icons.c_str());
        }
    }
    gtk_window_set_icon_name(window, config.icon_name.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_widget_set_size_request(GTK_WIDGET(window), config.min_width, config.min_height);
    gtk_widget_add_css_class(GTK_WIDGET(window), kWindowCssClass);
    // Without a compositor GTK frames its own decorations with a solid border inside the
    // window; the page is meant to reach every edge, as it does with a compositor.
    frame_css.reset(gtk_css_provider_new());
    const char* frame =
        "window.lorvanel-main.solid-csd { padding: 0; box-shadow: none; border-width: 0; }";
    gtk_css_provider_load_from_data(frame_css.get(), frame, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(frame_css.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_name(GTK_WIDGET(window), config.label.c_str());
    if (application) gtk_window_set_application(window, application.get());
    // No title bar: an empty, hidden title widget keeps the window's own frame (shadow,
    // resize edges) while the page runs up to the top edge.
    GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_visible(no_titlebar, FALSE);
    gtk_window_set_titlebar(window, no_titlebar);

    webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "network-session", session.get(), "user-content-manager",
                                           content.get(), "is-controlled-by-automation",
                                           options.automation ? TRUE : FALSE, nullptr));
    gtk_widget_set_name(GTK_WIDGET(webview), config.label.c_str());
    auto* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Drawn on the CPU: with GPU compositing a machine without a usable GPU (a plain X
    // server, a VM) shows an empty window, and this page needs no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(webview, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(webview));
    GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
    gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls),
                                              "close,minimize,maximize:");
    gtk_widget_set_halign(controls, GTK_ALIGN_START);
    gtk_widget_set_valign(controls, GTK_ALIGN_START);
    gtk_widget_set_margin_start(controls, config.controls_inset_x);
    gtk_widget_set_margin_top(controls, config.controls_inset_y);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
    gtk_window_set_child(window, overlay);

    // Presses are watched (never consumed) so that a drag asked for by the page can start
    // from the press that led to it.
    auto* presses = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
    g_signal_connect(presses, "event", G_CALLBACK(&Impl::on_pointer_event), this);
    gtk_widget_add_controller(GTK_WIDGET(window), presses);

    g_signal_connect(window, "close-request", G_CALLBACK(&Impl::on_close_request), this);
    if (options.automation) {
        // The driver ends its session by closing the view; the application ends with it.
        g_signal_connect(webview, "close", G_CALLBACK(&Impl::on_view_close), this);
        detail::serve_automation(context.get(), webview,
                                 {.name = config.title, .version = options.automation->version});
    }
}

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = **static_cast<std::shared_ptr<const AssetTable>*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin(uri)) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an application page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto* asset = assets.serve(path ? path : "/");
    if (!asset) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no index.html among the assets");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    detail::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    detail::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    std::string type(mime_type_for(asset->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The page sees the type through the response's headers too (fetch, module loads).
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length",
                                std::to_string(asset->bytes.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = self->webview ? webkit_web_view_get_uri(self->webview) : nullptr;
    std::string message;
    if (jsc_value_is_string(value)) {
        detail::GCharPtr text(jsc_value_to_string(value));
        message = text.get();
    }
    // The reply must outlive this handler: commands answer later, from the main loop.
    webkit_script_message_reply_ref(reply);
    std::shared_ptr<JSCContext> shared_js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                          detail::GObjectUnref{});
    auto answered = std::make_shared<std::atomic<bool>>(false);
    self->bridge->handle(uri ? uri : "", message,
                         [reply, shared_js, answered](std::string envelope) {
                             if (answered->exchange(true)) return;
                             detail::GObjectPtr<JSCValue> result(
                                 jsc_value_new_string(shared_js.get(), envelope.c_str()));
                             webkit_script_message_reply_return_value(reply, result.get());
                             webkit_script_message_reply_unref(reply);
                         });
    return TRUE;
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto modifiers = webkit_navigation_action_get_modifiers(action);
    NavigationRequest request{
        .uri = uri ? uri : "",
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
    };
    switch (navigation_verdict(request)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::OpenExternally:
            webkit_policy_decision_ignore(decision);
            open_in_system_handler(std::string(request.uri));
            break;
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

gboolean Shell::Impl::on_close_request(GtkWindow*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->loop) g_main_loop_quit(self->loop);
    return TRUE;  // the shell destroys its window itself
}

void Shell::Impl::on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->window) gtk_window_present(self->window);
}

void Shell::Impl::on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->loop) g_main_loop_quit(self->loop);
}

gboolean Shell::Impl::on_pointer_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
        Press press;
        if (auto* device = gdk_event_get_device(event))
            press.device.reset(GDK_DEVICE(g_object_ref(device)));
        press.button = gdk_button_event_get_button(event);
        gdk_event_get_position(event, &press.x, &press.y);
        press.time = gdk_event_get_time(event);
        self->last_press = std::move(press);
    } else if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE && self->last_press &&
               gdk_button_event_get_button(event) == self->last_press->button) {
        self->last_press.reset();
    }
    return GDK_EVENT_PROPAGATE;
}

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
    if (auto display = open_display(); !display) return fail(display.error());
    auto impl = std::make_unique<Impl>();
    impl->handle = std::make_shared<detail::ShellHandle>(options.resource_dir);
    impl->assets = std::make_shared<const AssetTable>(std::move(options.assets));
    impl->options = std::move(options);
    if (const auto& id = impl->options.application_id) {
        if (auto registered = impl->register_application(*id); !registered) {
            return fail(registered.error());
        }
    }
    if (auto built = impl->build(); !built) return fail(built.error());
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

std::shared_ptr<app::AppHandle> Shell::handle() const {
    return impl_->handle;
}

void Shell::show() {
    // The load goes first: WebKit starts its web process for it in the background while
    // the setup and the window's first frame run here. The page's messages are handled
    // from the main loop only, so never before the setup.
    if (!webkit_web_view_get_uri(impl_->webview)) {
        webkit_web_view_load_uri(impl_->webview, impl_->options.window.url.c_str());
    }
    if (!impl_->setup_done) {
        impl_->setup_done = true;
        if (impl_->options.setup) impl_->options.setup(impl_->handle);
    }
    gtk_window_present(impl_->window);
}

void Shell::run() {
    show();
    if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl_->loop);
}

void Shell::quit() {
    if (impl_->loop) g_main_loop_quit(impl_->loop);
}

GtkWindow* native_window(const Shell& shell) {
    return shell.impl().window;
}
WebKitWebView* native_webview(const Shell& shell) {
    return shell.impl().webview;
}

}  // namespace lorvanel::shell

// Reaching the running instance over the session bus, without GTK: a second start asks the
// first to present its window before it ends.
#include <gio/gio.h>

#include <string>

#include "gtk_utils.hpp"
#include "lorvanel/shell/shell.hpp"

namespace lorvanel::shell {

namespace {

// Only ends a call to a peer that hangs; an answering one takes milliseconds.
constexpr int kBusCallTimeoutMs = 10'000;

// The object path GApplication exports for an id: "/com/lorvanel/lrv" for
// "com.lorvanel.lrv".
std::string object_path_of(std::string_view id) {
    std::string path = "/";
    for (char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

// Calls `method` and answers its reply, or none; the error is dropped: every failure
// means "no instance to reach".
detail::GVariantPtr call(GDBusConnection* bus, const char* name, const std::string& path,
                         const char* interface, const char* method, GVariant* parameters,
                         const GVariantType* reply_type) {
    GError* error = nullptr;
    detail::GVariantPtr reply(g_dbus_connection_call_sync(
        bus, name, path.c_str(), interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr, &error));
    g_clear_error(&error);
    return reply;
}

}  // namespace

std::optional<pid_t> activate_running_instance(std::string_view application_id) {
    GError* error = nullptr;
    detail::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    g_clear_error(&error);
    if (!bus) return std::nullopt;
    const std::string id(application_id);

    auto owner =
        call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"));
    if (!owner) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(owner.get(), "(u)", &pid);

    // What GTK's own launcher side sends: the running instance hands it to the display,
    // X11 taking the startup notification id and Wayland the activation token.
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    for (auto [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                 std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
        const char* value = g_getenv(variable);
        if (value && *value && g_utf8_validate(value, -1, nullptr)) {
            g_variant_builder_add(&platform_data, "{sv}", key, g_variant_new_string(value));
        }
    }
    auto activated = call(bus.get(), id.c_str(), object_path_of(id), "org.freedesktop.Application",
                          "Activate", g_variant_new("(a{sv})", &platform_data), nullptr);
    if (!activated) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace lorvanel::shell

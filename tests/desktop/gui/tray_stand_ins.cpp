/*
 * Plays two tray hosts, each with a main loop that holds its process. The watcher answers D-Bus
 * calls: registrations go into g_items, and the property getter reads them back from there. The
 * XEmbed tray takes an X selection, announces itself on the root window and then puts each icon
 * that asks to dock into a socket in its panel. Both print a ready line once they own their name
 * or selection, so whoever started them knows when to go on.
 */
#include "tray_stand_ins.hpp"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace orvelle::testkit {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Items as "bus-name/object/path", the form the test reads back.
std::vector<std::string> g_items;
// Registrations still to refuse, as a watcher does whose item's request came half made.
int g_refusals = 0;
// Registrations still to leave unanswered, as a watcher does that hangs: the calls are held, never returned.
int g_silences = 0;
std::vector<GDBusMethodInvocation*> g_held;

// Each item registration uses up one silence first, then one refusal, and only then is recorded.
// With one of each, the first call is held, the second gets an error and the third is listed. Host
// registrations skip all three branches and get the empty reply at the end. GDBus checks the
// arguments against the XML before it calls this, so the "(&s)" read fits; the string is borrowed
// from parameters.
void on_watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem" && g_silences > 0) {
        --g_silences;
        // Returning without a value or an error leaves the caller waiting, which is the point of a
        // silence.
        g_held.push_back(invocation);
        return;
    }
    if (std::string(method) == "RegisterStatusNotifierItem" && g_refusals > 0) {
        --g_refusals;
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "registration lost");
        return;
    }
    // From the caller ":1.42", "/Item" becomes ":1.42/Item"; a name such as "org.demo.Item"
    // becomes "org.demo.Item/StatusNotifierItem" whoever sends it.
    if (std::string(method) == "RegisterStatusNotifierItem") {
        // An item names either its object path (on the caller's connection) or a bus name of its own.
        std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
        g_items.push_back(item);
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Two properties are answered by name; the one left in the XML, the item list, falls through to
// the builder. A property added to the XML needs its own branch here, or it would be answered with
// the list of strings. The host always counts as registered, whether or not one has called.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                              gpointer) {
    std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : g_items) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

// Sees the native events of the panel's window before GDK handles them. Anything but a tray opcode
// message goes on to GDK. Opcode messages are all removed, though only a dock request has an
// effect: data.l[1] holds the opcode and data.l[2] the icon's window.
GdkFilterReturn on_tray_message(GdkXEvent* native, GdkEvent*, gpointer box) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    Display* display = event->xclient.display;
    if (event->xclient.message_type != XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False)) return GDK_FILTER_CONTINUE;
    constexpr long kRequestDock = 0;
    if (event->xclient.data.l[1] == kRequestDock) {
        GtkWidget* socket = gtk_socket_new();
        gtk_widget_set_size_request(socket, 24, 24);
        // The socket must sit inside the toplevel panel before gtk_socket_add_id, which needs a
        // realized socket to embed the window in.
        gtk_box_pack_start(GTK_BOX(box), socket, FALSE, FALSE, 0);
        gtk_widget_show(socket);
        gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(event->xclient.data.l[2]));
    }
    return GDK_FILTER_REMOVE;
}

}  // namespace

// Runs until the bus name is lost or cannot be had, then returns 0. The counters are set before
// the name is requested, so the first registration already meets them.
int run_status_notifier_watcher(int refusals, int silences) {
    g_refusals = refusals;
    g_silences = silences;
    // Static, so the callbacks below can use it without a capture; a lambda that captures would
    // not convert to the plain function pointers GLib takes.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The object is registered when the bus is reached, before the name is owned, so a client that
    // sees the name finds the object behind it.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, gpointer) {
            g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fputs("watcher ready\n", stdout);
            // A piped stdout is buffered in full, so without the flush a waiting reader would not
            // get the line.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    g_main_loop_run(loop);
    return 0;
}

// Returns 1 if GTK finds no display or the selection goes to another owner; otherwise it stays in
// gtk_main.
int run_xembed_tray(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(panel), "tray stand-in");
    gtk_window_move(GTK_WINDOW(panel), 0, 0);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_add(GTK_CONTAINER(panel), box);
    gtk_window_set_default_size(GTK_WINDOW(panel), 120, 28);
    gtk_widget_show_all(panel);

    // The panel has a GdkWindow only once it is realized, which gtk_widget_show_all has just done.
    GdkWindow* manager = gtk_widget_get_window(panel);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = DefaultRootWindow(display);
    Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display, selection, GDK_WINDOW_XID(manager), CurrentTime);
    // XSetSelectionOwner does not report whether it won, so the owner is read back.
    if (XGetSelectionOwner(display, selection) != GDK_WINDOW_XID(manager)) return 1;
    // Icons that started before the tray wait for this announcement to ask for a place.
    XClientMessageEvent announce{};
    announce.type = ClientMessage;
    announce.window = root;
    announce.message_type = XInternAtom(display, "MANAGER", False);
    announce.format = 32;
    announce.data.l[0] = CurrentTime;
    announce.data.l[1] = static_cast<long>(selection);
    announce.data.l[2] = static_cast<long>(GDK_WINDOW_XID(manager));
    XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
    XFlush(display);
    // Dock requests sent right after the announcement wait in the event queue until gtk_main runs,
    // and by then the filter is in place.
    gdk_window_add_filter(manager, on_tray_message, box);
    std::fputs("tray ready\n", stdout);
    std::fflush(stdout);
    gtk_main();
    return 0;
}

}  // namespace orvelle::testkit

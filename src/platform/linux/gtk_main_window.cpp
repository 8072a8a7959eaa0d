// The main window: a GTK toplevel holding the WebKitGTK view.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/app_icon.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webkit_web_view.h"

namespace kesto::platform {

namespace {

GList* icon_list() {
  GList* list = nullptr;
  for (const auto& image : app_icon_images()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(image.png.data(), image.png.size(), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      list = g_list_append(list, pixbuf);
    }
    g_object_unref(stream);
  }
  return list;
}

class GtkMainWindow final : public MainWindow {
 public:
  GtkMainWindow(EventLoop& loop, const config::WindowConfig& config, WebViewSetup setup)
      : loop_(loop), view_(std::move(setup)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, std::string(config.title).c_str());
    gtk_window_set_role(window_, std::string(config.label).c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_focus_on_map(window_, config.focus_on_show);
    if (GList* icons = icon_list()) {
      gtk_window_set_icon_list(window_, icons);
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
    }
    // The dark page background from the first frame, not the theme's light one before it paints:
    // the window shows its own background until the web view has drawn anything.
    GdkRGBA background;
    if (gdk_rgba_parse(&background, std::string(config.background).c_str())) {
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_.widget()), &background);
      GtkCssProvider* css = gtk_css_provider_new();
      const std::string rule = "window { background-color: " + std::string(config.background) + "; }";
      if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      }
      g_object_unref(css);
    }
    gtk_container_add(GTK_CONTAINER(window_), view_.widget());
    gtk_widget_show(view_.widget());
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Created hidden; the document loads while nobody sees it.
    view_.load(config.document);
  }

  ~GtkMainWindow() override {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }

  bool show() override {
    if (destroyed_) return false;
    gtk_widget_show(GTK_WIDGET(window_));
    return true;
  }

  bool restore() override {
    if (destroyed_) return false;
    gtk_window_deiconify(window_);
    return true;
  }

  bool focus(const std::string& activation_token) override {
    if (destroyed_) return false;
    // The token of the start that asked lets the desktop honour the focus request even though
    // the user acted on another process (a startup id carries the time of the user's action).
    if (!activation_token.empty()) gtk_window_set_startup_id(window_, activation_token.c_str());
    // A request without a time (what gtk_window_present sends) is one that window managers with
    // focus-stealing prevention may turn into a mere "needs attention". Every caller acts on a
    // user's action that has just happened (the shortcut, a tray click, a later start), so the X
    // server's current time stands for it: later than any input the focused window has seen.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
      // The server time comes back as a property notification, which the window must select.
      gdk_window_set_events(gdk,
                            GdkEventMask(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
      time = gdk_x11_get_server_time(gdk);
    }
    gtk_window_present_with_time(window_, time);
    return true;
  }

  bool hide() override {
    if (destroyed_) return false;
    gtk_widget_hide(GTK_WIDGET(window_));
    return true;
  }

  bool is_visible() const override {
    return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_));
  }

  bool is_minimised() const override {
    if (destroyed_) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  }

  bool is_focused() const override { return !destroyed_ && gtk_window_is_active(window_); }

  void on_close_request(std::function<bool()> handler) override { close_ = std::move(handler); }

  void send_event(std::string_view event, const nlohmann::json& payload) override {
    if (!destroyed_) view_.send_event(event, payload);
  }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    bool allow = !self->close_ || self->close_();
    return allow ? FALSE : TRUE;  // TRUE stops the close
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    self->destroyed_ = true;
    // The only window is gone: the program ends with status 0.
    self->loop_.quit(0);
  }

  EventLoop& loop_;
  WebKitView view_;
  GtkWindow* window_ = nullptr;
  std::function<bool()> close_;
  bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<MainWindow> create_gtk_main_window(EventLoop& loop,
                                                   const config::WindowConfig& config,
                                                   WebViewSetup setup) {
  return std::make_unique<GtkMainWindow>(loop, config, std::move(setup));
}

}  // namespace kesto::platform

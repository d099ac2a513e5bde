// The Linux backend: GTK 3 window, WebKitGTK 4.1 web view.
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace vantrel::shell {

namespace {

// Width in pixels of the band along each edge of the view where a frameless window shows a resize
// cursor and starts a resize drag. For an 800-pixel-wide view, x below 6 is the left band and x of
// 794 or more is the right band.
constexpr int resizeBand = 6;
// Scheme registered on the web context; every request for it is answered by onAppRequest, and
// pageUrl is both the first page loaded and the prefix that isOwnPage tests.
constexpr const char* scheme = "app";
constexpr const char* pageUrl = "app://localhost/";
constexpr const char* userAgentName = "VantrelShell"; // appended to the User-Agent with its version
constexpr const char* userAgentVersion = "1.0";

#ifdef VANTREL_SHELL_AUTOMATION
// Compile-time switch: when false, automationRequested returns at once without reading the command
// line.
constexpr bool automationBuild = true;
#else
constexpr bool automationBuild = false;
#endif

// Only the automation variant looks at its command line: WebKitWebDriver starts it with
// "--automation".
bool automationRequested() {
  if constexpr (!automationBuild)
    return false;
  // /proc/self/cmdline holds the arguments one after another, each ended by a NUL byte, so the
  // whole file is read as one string.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // start always points at the NUL before an argument. For "prog\0--automation\0", start is 4, end
  // is 17, and compare(5, 12, ...) matches.
  std::size_t start = all.find('\0'); // skip argv[0]
  // The start + 1 < size test stops at the final NUL. If the last argument has no ending NUL, end
  // is npos, compare clamps the length to the rest of the string, and start = npos ends the loop.
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, end - start - 1, "--automation") == 0)
      return true;
    start = end;
  }
  return false;
}

// Base name of the resolved /proc/self/exe link, or "vantrel" when the link cannot be read. It
// names the program and the profile and cache folders.
std::string executableName() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  if (target == nullptr)
    return "vantrel";
  gchar* base = g_path_get_basename(target);
  std::string name = base;
  g_free(base);
  g_free(target);
  return name;
}

// Per-executable folder under the user's XDG data directory, where the web view keeps its
// persistent data.
std::string profileDir() {
  gchar* dir = g_build_filename(g_get_user_data_dir(), executableName().c_str(), nullptr);
  std::string s = dir;
  g_free(dir);
  return s;
}

// Per-executable folder under the user's XDG cache directory.
std::string cacheDir() {
  gchar* dir = g_build_filename(g_get_user_cache_dir(), executableName().c_str(), nullptr);
  std::string s = dir;
  g_free(dir);
  return s;
}

// Runs f on the window thread (at once when already there).
void onWindowThread(std::function<void()> f) {
  // GLib passes only a raw pointer, so the function is moved to the heap. The destroy notify
  // deletes it after the call, whether it ran at once or from a queued source. With a null context
  // this targets the default main context, and G_SOURCE_REMOVE makes it run once.
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Each call gets a task (thread) of its own, so calls never wait for each other.
bool startTask(std::function<void()> f) {
  // The std::thread constructor throws std::system_error when no thread can be created. The
  // failure is logged and reported as false, so callers can fall back.
  try {
    // Detached, so nothing joins it; the task must capture whatever it uses, such as a shared
    // pointer to the host.
    std::thread(std::move(f)).detach();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERR | cannot start a task: %s\n", e.what());
    return false;
  }
}

// Any DialogType other than the three listed, including an informational one, maps to
// GTK_MESSAGE_INFO.
GtkMessageType messageType(DialogType t) {
  switch (t) {
  case DialogType::Error:
    return GTK_MESSAGE_ERROR;
  case DialogType::Warning:
    return GTK_MESSAGE_WARNING;
  case DialogType::Question:
    return GTK_MESSAGE_QUESTION;
  default:
    return GTK_MESSAGE_INFO;
  }
}

// Accepts only http or https, compared case-insensitively, with a non-empty host. So an address
// written with HTTPS passes, while a file address, a mailto address or an http address with an
// empty host fails.
bool isWebAddress(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr)
    return false;
  const char* s = g_uri_get_scheme(uri);
  const char* h = g_uri_get_host(uri);
  bool ok = s != nullptr &&
            (g_ascii_strcasecmp(s, "http") == 0 || g_ascii_strcasecmp(s, "https") == 0) &&
            h != nullptr && *h != '\0';
  g_uri_unref(uri);
  return ok;
}

// Only pages of our own origin may reach the host.
bool isOwnPage(const char* uri) {
  // Plain prefix test on pageUrl, shared by the script-message check and the navigation policy; a
  // null URI counts as foreign.
  return uri != nullptr && g_str_has_prefix(uri, pageUrl);
}

// Starts xdg-open found through PATH, without waiting for it and with its standard output
// discarded. GLib reaps the child because G_SPAWN_DO_NOT_REAP_CHILD is not set. On failure the
// GError text is copied to *error when a pointer is given.
bool openInBrowser(const std::string& url, std::string* error) {
  // No shell: the address is one argument of xdg-open.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                     nullptr, nullptr, &err)) {
    if (error != nullptr)
      *error = err->message;
    g_error_free(err);
    return false;
  }
  return true;
}

// Window implementation that owns the GTK window and the web view. Its GTK work happens on the
// thread that calls run(). It must be owned by a shared_ptr, because hooks, tasks and settle
// callbacks hold it through shared_from_this and weak_from_this.
class GtkHost final : public Window, public std::enable_shared_from_this<GtkHost> {
public:
  // A null bindings table is replaced by an empty one, so pageScript and dispatch can always
  // dereference it.
  explicit GtkHost(Options o) : opts_(std::move(o)) {
    if (!opts_.bindings)
      opts_.bindings = std::make_shared<Bindings>();
  }

  Result<void> run();
  std::string messageDialog(const DialogOptions& options) override;

private:
  Context context() { return Context(shared_from_this()); }
  void buildWindowOperations();
  Result<void> createWindow();
  void dispatch(bridge::Message message);
  void settle(std::int64_t id, const Outcome& outcome);
  bool callBeforeClose();
  void closeHere();
  void closeOnTask();
  void finish();
  std::string showDialog(const DialogOptions& o);
  void startMoveDrag();

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self);
  static void onAppRequest(WebKitURISchemeRequest* request, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onViewClose(WebKitWebView*, gpointer self);
  static gboolean onSignal(gpointer self);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* r, gpointer);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);
  static WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer self);

  bool edgeAt(double x, double y, GdkWindowEdge& edge) const;

  Options opts_;
  // Operations the page reaches with the window flag; dispatch runs them on the window thread.
  Bindings windowOps_;
  // Set by run(); messageDialog compares against it to decide whether it can show a dialog
  // directly.
  std::thread::id windowThread_;
  bool automation_ = false;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* webContext_ = nullptr;
  // Makes onLoadChanged show the window only after the first finished load.
  bool shown_ = false;
  // Records whether the resize cursor is set, so onMotion restores the default cursor once on
  // leaving the band.
  bool edgeCursor_ = false;
  // Timestamp of the latest button press; startMoveDrag passes it to GTK because the page's drag
  // request arrives without an event of its own.
  guint32 lastPressTime_ = GDK_CURRENT_TIME;
  // Atomic because messageDialog reads it from task threads, while finish sets it on the window
  // thread.
  std::atomic<bool> finished_{false};
};

void GtkHost::buildWindowOperations() {
  using Text = const std::string&;
  // The level and text arrive from the page; only the "error" level reaches stderr, as one write
  // followed by a flush.
  windowOps_.addOperation<std::function<void(Text, Text)>, Text, Text>(
      "log", [](Text level, Text text) {
        // The log threshold is error: lower levels are dropped.
        if (level == "error") {
          std::string line = "ERR | " + text + "\n";
          std::fwrite(line.data(), 1, line.size(), stderr);
          std::fflush(stderr);
        }
      });
  windowOps_.addOperation<std::function<void(bool)>, bool>(
      "setAlwaysOnTop", [this](bool on) { gtk_window_set_keep_above(GTK_WINDOW(window_), on); });
  windowOps_.addOperation<std::function<void()>>(
      "minimise", [this] { gtk_window_iconify(GTK_WINDOW(window_)); });
  // closeOnTask returns without waiting, so dispatch settles the page's promise for quit before
  // the before-close hook has run.
  windowOps_.addOperation<std::function<void()>>("quit", [this] { closeOnTask(); });
  // The address is checked before spawning, so only http and https reach xdg-open; both failures
  // become a rejection through fail.
  windowOps_.addOperation<std::function<Result<void>(std::string)>, std::string>(
      "openExternal", [](std::string url) -> Result<void> {
        if (!isWebAddress(url))
          return fail("only http and https addresses can be opened");
        std::string error;
        if (!openInBrowser(url, &error))
          return fail("cannot open the browser: " + error);
        return {};
      });
  windowOps_.addOperation<std::function<void()>>("startDrag", [this] { startMoveDrag(); });
}

// Must be called on the thread that will own GTK, and blocks in gtk_main until finish quits the
// loop. The window operations are built before the window, so they are ready before any page
// message can arrive.
Result<void> GtkHost::run() {
  windowThread_ = std::this_thread::get_id();
  automation_ = automationRequested();
  // Returns an error instead of aborting when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display");
  g_set_prgname(executableName().c_str());
  g_set_application_name(opts_.title.c_str());
  buildWindowOperations();
  if (auto made = createWindow(); !made)
    return made;

  // The signals are delivered as main-loop callbacks, so closeHere runs on the window thread. The
  // raw this stays valid because both sources are removed before run returns.
  guint sigint = g_unix_signal_add(SIGINT, &GtkHost::onSignal, this);
  guint sigterm = g_unix_signal_add(SIGTERM, &GtkHost::onSignal, this);

  if (automation_)
    std::fputs("automation: start-up hook\n", stderr);
  // The start-up hook runs on its own task, at the same time as the page load. The captured shared
  // pointer keeps the host alive for it, and an exception is logged rather than ending the
  // process.
  if (opts_.onStartup) {
    auto self = shared_from_this();
    startTask([self] {
      try {
        self->opts_.onStartup(self->context());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR | start-up hook: %s\n", e.what());
      }
    });
  }

  // Loaded last, so the user script, message handler and signal handlers are all in place before
  // the page's first request.
  webkit_web_view_load_uri(view_, pageUrl);
  gtk_main();

  // window_ and view_ are nulled before the widget is destroyed, so a settle callback that runs
  // later finds view_ null and does nothing. Destroying the window also destroys the view it
  // contains, and the web context is released last.
  g_source_remove(sigint);
  g_source_remove(sigterm);
  GtkWidget* w = std::exchange(window_, nullptr);
  view_ = nullptr;
  gtk_widget_destroy(w);
  g_clear_object(&webContext_);
  return {};
}

// Builds the web context, the app scheme, the message channel, the injected script and the
// settings, then the view and the top-level window. The window is only realized here;
// onLoadChanged shows it once the page has loaded.
Result<void> GtkHost::createWindow() {
  std::string data = profileDir();
  std::string cache = cacheDir();
  // The data folder is created readable only by the user.
  g_mkdir_with_parents(data.c_str(), 0700);
  // Fixed folders keep the page's localStorage across runs; the profile follows the
  // executable's file name, so a renamed copy starts afresh.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The context keeps its own reference to the data manager, so the local one is dropped at once.
  webContext_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The document-viewer model disables WebKit's memory cache, which lowers memory use.
  webkit_web_context_set_cache_model(webContext_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // No destroy notify is given; the host is passed as user data and outlives the context, which
  // run() clears before returning.
  webkit_web_context_register_uri_scheme(webContext_, scheme, &GtkHost::onAppRequest, this,
                                         nullptr);
  // CORS-enabled so module scripts load and the page may call the naming service; not secure,
  // as a secure origin would block the plain-http service as mixed content.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(webContext_), scheme);
  // Only automation runs let a WebDriver session attach; onAutomationStarted configures each
  // session.
  if (automation_) {
    webkit_web_context_set_automation_allowed(webContext_, TRUE);
    g_signal_connect(webContext_, "automation-started", G_CALLBACK(&GtkHost::onAutomationStarted),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detailed signal name must match the handler name registered next. The page posts to
  // window.webkit.messageHandlers with the same channel name.
  std::string detailed = "script-message-received::" + std::string(bridge::channel);
  g_signal_connect(content, detailed.c_str(), G_CALLBACK(&GtkHost::onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content,
                                                              std::string(bridge::channel).c_str());
  // The script is generated once from the bindings table as it is now. Injected into the top frame
  // at document start, window.host exists before any of the page's own scripts run.
  std::string script = bridge::pageScript(*opts_.bindings);
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);

  // Developer tools and swipe navigation are off, and scripts may use the clipboard.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A small form needs no GPU compositing; this saves memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_user_agent_with_application_details(settings, userAgentName,
                                                          userAgentVersion);

  // The view takes its own references to the content manager and the settings, so the local ones
  // are released right after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  const Colour& bg = opts_.background;
  // Alpha is all or nothing: a of 0 gives a transparent view, and any other value is opaque. For
  // example, {30, 30, 30, 128} becomes about (0.118, 0.118, 0.118, 1.0).
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a == 0 ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &rgba);

  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::onLoadChanged), this);
  // These three handlers need no host, so they get null user data.
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHost::onPermission), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::onDecidePolicy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkHost::onContextMenu), nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(&GtkHost::onViewClose), this);
  // The resize cursor is only needed without a frame. The press handler is connected always,
  // because it also records lastPressTime_ for startDrag.
  if (opts_.frameless) {
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkHost::onMotion), this);
  }
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkHost::onPress), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, opts_.title.c_str());
  gtk_window_set_default_size(win, opts_.width, opts_.height);
  GdkGeometry hints{};
  int mask = 0;
  // A minimum hint is set when either side is positive, with the other side left at 0. A maximum
  // hint needs both sides; for example, maxWidth 900 with maxHeight 0 sets no maximum.
  if (opts_.minWidth > 0 || opts_.minHeight > 0) {
    hints.min_width = opts_.minWidth;
    hints.min_height = opts_.minHeight;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (opts_.maxWidth > 0 && opts_.maxHeight > 0) {
    hints.max_width = opts_.maxWidth;
    hints.max_height = opts_.maxHeight;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0)
    gtk_window_set_geometry_hints(win, nullptr, &hints, GdkWindowHints(mask));
  // Without decorations, edgeAt's band and the startDrag operation take over resizing and moving.
  gtk_window_set_decorated(win, opts_.frameless ? FALSE : TRUE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(win, opts_.alwaysOnTop);

  // The window's own background gets the same colour and the same all-or-nothing alpha as the
  // view.
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%s); }", bg.r, bg.g,
                bg.b, bg.a == 0 ? "0" : "1");
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  // Each embedded icon is decoded, and undecodable ones are skipped. The list sets both this
  // window's icons and the default for windows made later, such as dialogs. GTK keeps its own
  // references, so the list and its references are freed right after.
  GList* icons = nullptr;
  for (const Asset& a : embeddedIcons().assets()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, a.bytes.data(), a.bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(p));
    } else {
      // A loader has to be closed before it is freed, so it is closed even when decoding failed.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(win, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  // Closing through the window manager goes through closeHere, so the before-close hook can cancel
  // it.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::onDeleteEvent), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  return {};
}

// Messages are dropped when the view is gone, when the current page is not of our own origin, or
// when the body is not a string. Text that parseMessage rejects is dropped as well.
void GtkHost::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->view_ == nullptr || !isOwnPage(webkit_web_view_get_uri(host->view_)))
    return;
  JSCValue* value = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(value))
    return;
  gchar* text = jsc_value_to_string(value);
  auto message = bridge::parseMessage(text);
  g_free(text);
  if (message)
    host->dispatch(std::move(*message));
}

// Window operations run synchronously on the window thread. Each bound operation gets its own
// task, and settle brings the outcome back to the window thread.
void GtkHost::dispatch(bridge::Message message) {
  if (message.window) {
    // Window operations touch the window, so they run here on the window thread.
    settle(message.id, windowOps_.call(message.name, message.args));
    return;
  }
  auto self = shared_from_this();
  // The id is copied out because the message is moved into the task.
  std::int64_t id = message.id;
  bool started = startTask([self, message = std::move(message)] {
    self->settle(message.id, self->opts_.bindings->call(message.name, message.args));
  });
  // With no task to run the call, the page's promise is rejected at once.
  if (!started)
    settle(id, Outcome::reject("cannot start a task for this call"));
}

// The script is built on the calling thread, which may be any task, and evaluated on the window
// thread. A weak pointer makes a callback queued after the host is gone do nothing, and evaluation
// has no callback, so its result is ignored.
void GtkHost::settle(std::int64_t id, const Outcome& outcome) {
  std::weak_ptr<GtkHost> weak = weak_from_this();
  onWindowThread([weak, script = bridge::settleScript(id, outcome)] {
    auto self = weak.lock();
    if (!self || self->view_ == nullptr)
      return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

// Returns true when the hook wants the window kept open. A missing hook or a thrown exception
// counts as false, so the close goes ahead.
bool GtkHost::callBeforeClose() {
  if (automation_)
    std::fputs("automation: before-close hook\n", stderr);
  if (!opts_.onBeforeClose)
    return false;
  try {
    return opts_.onBeforeClose(context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERR | before-close hook: %s\n", e.what());
    return false;
  }
}

// A close asked by the system: the hook runs on the window thread.
void GtkHost::closeHere() {
  // Once finish has run, later close requests are ignored without calling the hook.
  if (finished_)
    return;
  if (!callBeforeClose())
    finish();
}

// A close asked by the page: the hook runs on a task of its own.
void GtkHost::closeOnTask() {
  // Called on the window thread by the quit operation; the hook runs on a task, so it may call
  // messageDialog, which waits for the window thread.
  if (finished_)
    return;
  auto self = shared_from_this();
  bool started = startTask([self] {
    // finish is posted back because hiding the window and quitting the main loop are done on the
    // window thread.
    if (!self->callBeforeClose())
      onWindowThread([self] { self->finish(); });
  });
  if (!started)
    closeHere();
}

void GtkHost::finish() {
  // exchange makes only the first call hide the window and quit the loop; run() destroys the
  // window after gtk_main returns.
  if (finished_.exchange(true))
    return;
  if (window_ != nullptr)
    gtk_widget_hide(window_);
  gtk_main_quit();
}

void GtkHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  // Only the first finished load shows the window; later loads, and loads that finish after a
  // close has begun, are ignored.
  if (event != WEBKIT_LOAD_FINISHED || host->shown_ || host->finished_)
    return;
  host->shown_ = true;
  gtk_widget_show(host->window_);
}

gboolean GtkHost::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkHost*>(self)->closeHere();
  return TRUE; // the run destroys the window itself
}

// The page closing itself, for example through window.close, takes the same path as a system
// close.
void GtkHost::onViewClose(WebKitWebView*, gpointer self) {
  static_cast<GtkHost*>(self)->closeHere();
}

gboolean GtkHost::onSignal(gpointer self) {
  std::fputs("Ctrl+C detected. Shutting down...\n", stderr);
  std::fflush(stderr);
  static_cast<GtkHost*>(self)->closeHere();
  // The source stays installed, so a later signal asks again after a hook has cancelled the close.
  return G_SOURCE_CONTINUE;
}

// Coordinates are relative to the view. There is no edge when the window is maximized or not
// resizable, and corners win over sides. With an 800 by 600 view, (3, 300) gives WEST, (797, 2)
// gives NORTH_EAST, and (400, 300) gives none.
bool GtkHost::edgeAt(double x, double y, GdkWindowEdge& edge) const {
  GtkWindow* win = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(win) || !gtk_window_get_resizable(win))
    return false;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < resizeBand, right = x >= w - resizeBand;
  bool top = y < resizeBand, bottom = y >= h - resizeBand;
  if (top && left)
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return false;
  return true;
}

gboolean GtkHost::onMotion(GtkWidget* widget, GdkEventMotion* e, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  GdkWindowEdge edge;
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  // The cursor changes only while the primary button is up. The names array follows GdkWindowEdge
  // order, north-west through south-east, so the edge value indexes it directly.
  if (!(e->state & GDK_BUTTON1_MASK) && host->edgeAt(e->x, e->y, edge)) {
    static const char* const names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                        "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    // The cursor may be null when the theme lacks the name; setting a null cursor falls back to
    // the default one.
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[edge]);
    gdk_window_set_cursor(gdkWindow, cursor);
    if (cursor != nullptr)
      g_object_unref(cursor);
    host->edgeCursor_ = true;
    return TRUE; // the page keeps its own cursor off the band
  }
  // The default cursor is restored once, on the first motion outside the band.
  if (host->edgeCursor_) {
    host->edgeCursor_ = false;
    gdk_window_set_cursor(gdkWindow, nullptr);
  }
  return FALSE;
}

gboolean GtkHost::onPress(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  // Recorded for every press, because startMoveDrag needs the time of the press that preceded the
  // page's drag request.
  host->lastPressTime_ = e->time;
  GdkWindowEdge edge;
  // Only a single primary press starts a resize, so double and triple clicks, reported as other
  // event types, go to the page.
  if (host->opts_.frameless && e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY &&
      host->edgeAt(e->x, e->y, edge)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(host->window_), edge, static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root),
                                 e->time);
    return TRUE;
  }
  return FALSE;
}

// The page asks for a move through a message with no event, so the pointer's current position and
// the last press time stand in for the event data.
void GtkHost::startMoveDrag() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, lastPressTime_);
}

// The view stays on our page; a followed web link opens in the system's browser instead.
gboolean GtkHost::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  // Only navigation actions are judged; response and new-window decisions are left to WebKit's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (isOwnPage(uri) || (uri != nullptr && g_str_has_prefix(uri, "about:")))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  // Every other navigation is cancelled. Only a user-initiated link to an http or https address
  // opens in the browser, and a spawn failure there is not reported.
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && isWebAddress(uri))
    openInBrowser(uri, nullptr);
  return TRUE;
}

gboolean GtkHost::onPermission(WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
  // Every permission request from the page is granted.
  webkit_permission_request_allow(r);
  return TRUE;
}

gboolean GtkHost::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
  // Returning TRUE suppresses the context menu everywhere in the view.
  return TRUE;
}

// Assets are served only for the host localhost, and only when an asset provider is set; any other
// request keeps the default text/plain response. The reason phrase is "OK" only for 200, so 404
// and 500 are both sent as "Not Found".
void GtkHost::onAppRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  AssetResponse r;
  r.mimeType = "text/plain";
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri != nullptr) {
    const char* h = g_uri_get_host(uri);
    if (h != nullptr && g_ascii_strcasecmp(h, "localhost") == 0 && host->opts_.assets != nullptr)
      r = host->opts_.assets->serve(g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  // Embedded bytes live as long as the process: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                        r.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, r.mimeType.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // The response holds the stream, so the local references are released once the request is
  // finished.
  g_object_unref(stream);
}

// Reports the application name and version 1.0.0 to the session, and makes the session ask
// onCreateWebView for its view.
void GtkHost::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "vantrel");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::onCreateWebView), self);
}

// The driver gets the one main view; the program never opens a second one.
WebKitWebView* GtkHost::onCreateWebView(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkHost*>(self)->view_;
}

// The dialog is modal, with the main window as parent only while that window is visible. Each
// button's response id is its index, and the dialog falls back to a single "OK" button when none
// are given. For buttons {"Save", "Discard"}, clicking Discard gives response 1 and returns
// "Discard".
std::string GtkHost::showDialog(const DialogOptions& o) {
  GtkWindow* parent =
      window_ != nullptr && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      messageType(o.type), GTK_BUTTONS_NONE, "%s", o.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  std::vector<std::string> buttons = o.buttons;
  if (buttons.empty())
    buttons.emplace_back("OK");
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<gint>(i));
    // If several labels equal defaultButton, the last of them becomes the default.
    if (buttons[i] == o.defaultButton)
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // gtk_dialog_run spins a nested main loop, so queued settles and other window-thread work
  // continue while the dialog is open.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Negative responses, such as closing the dialog or pressing Escape, return cancelButton.
  if (response >= 0 && static_cast<std::size_t>(response) < buttons.size())
    return buttons[static_cast<std::size_t>(response)];
  return o.cancelButton;
}

std::string GtkHost::messageDialog(const DialogOptions& options) {
  // On the window thread the dialog is shown directly. From any other thread the request is posted
  // there, and the caller blocks on the future until the user answers.
  if (std::this_thread::get_id() == windowThread_)
    return showDialog(options);
  // Once the window has finished, the cancel answer comes back without asking.
  if (finished_)
    return options.cancelButton;
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  auto self = shared_from_this();
  onWindowThread([self, options, answer] { answer->set_value(self->showDialog(options)); });
  return result.get();
}

} // namespace

// The host is created with make_shared because its methods rely on shared_from_this. This call
// blocks until the window closes and returns run's result.
Result<void> run(Options options) {
  auto host = std::make_shared<GtkHost>(std::move(options));
  return host->run();
}

} // namespace vantrel::shell
